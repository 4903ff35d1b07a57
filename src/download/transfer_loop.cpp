// transfer_loop.cpp: the loop's thread: new files in, the transport run, ended requests handed to
// their files, the files' timers ticked, ended files handed back.
#include "download/transfer_loop.h"

#include <algorithm>
#include <stdexcept>

#include "common/messages.h"
#include "download/curl_transport.h"
#include "download/monotonic_clock.h"

namespace {

// The loop wakes at least this often for the files' timers (stalls, waits, helpers, the stop).
constexpr int kTickMilliseconds = 50;
// The most files a worker runs side by side (a video and its tracks).
constexpr int kFilesPerWorker = 4;
// Connections kept beyond the most a run holds at once: a cut one closing while its next opens.
constexpr int kSpareConnections = 4;

}  // namespace


int workerBudget(long long worker_count) { return static_cast<int>(std::clamp<long long>(worker_count, 1, 4096)); }

int connectionCacheSize(int workers) { return workers * kFilesPerWorker + kMostHelpers + kSpareConnections; }

TransferLoop::TransferLoop(int workers, const DownloadSettings& settings)
    : hosts_(settings.connections, kMostHelpers), clock_(monotonicSeconds) {
  if (workers < 1) throw std::logic_error("a transfer loop needs at least one worker");
  if (settings.rate > 0) rate_limit_.emplace(settings.rate);
  transport_ = std::make_unique<CurlTransport>(connectionCacheSize(workers), rate_limit_ ? &*rate_limit_ : nullptr,
                                               settings.cookie_lines);
  start();
}

TransferLoop::TransferLoop(const DownloadSettings& settings, std::unique_ptr<Transport> transport, LoopClock clock)
    : hosts_(settings.connections, kMostHelpers), transport_(std::move(transport)), clock_(std::move(clock)) {
  start();
}

void TransferLoop::start() { thread_ = std::thread([this] { loop(); }); }

TransferLoop::~TransferLoop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  transport_->wake();
  thread_.join();
}

void TransferLoop::run(const std::vector<LoopFile*>& files) {
  if (files.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  inbox_.push_back({files, {}});
  transport_->wake();
  ended_.wait(lock, [&] { return std::all_of(files.begin(), files.end(), [](LoopFile* f) { return f->handed_back; }); });
}

void TransferLoop::admit(std::size_t place, std::vector<LoopFile*> files, std::function<void()> handed_back) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.emplace(place, Group{std::move(files), std::move(handed_back)});
  }
  transport_->wake();
}

void TransferLoop::admit(std::vector<LoopFile*> files, std::function<void()> handed_back) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.push_back(Group{std::move(files), std::move(handed_back)});
  }
  transport_->wake();
}

void TransferLoop::send(LoopTransfer& t) {
  if (transport_->start(t, false)) return;
  // Heard by the file after this call, as any other end.
  t.file_error = bilingual("无法建立网络会话", "cannot start a curl session");
  ended_requests_.push_back({&t, {RequestEnd::Kind::fault, false, t.file_error}});
}

void TransferLoop::cancel(LoopTransfer& t, RequestEnd::Kind kind, const std::string& message) {
  // An end already in from the transport is replaced by this one: a request ends once.
  ended_requests_.erase(std::remove_if(ended_requests_.begin(), ended_requests_.end(),
                                       [&](const EndedRequest& e) { return e.transfer == &t; }),
                        ended_requests_.end());
  t.file->requestEnded(t, transport_->cancel(t, kind, message));
}

void TransferLoop::release(LoopTransfer& t) { transport_->release(t); }

void TransferLoop::takeNewFiles() {
  std::vector<Group> arrived;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived.swap(inbox_);
    // The queue's groups in the order of their places, however their callers were timed.
    for (auto it = queued_.begin(); it != queued_.end() && it->first == next_place_; ++next_place_)
      arrived.push_back(std::move(queued_.extract(it++).mapped()));
  }
  std::vector<std::function<void()>> handed_back;
  for (Group& group : arrived) beginGroup(group, handed_back);
  for (const std::function<void()>& call : handed_back) call();
}

void TransferLoop::beginGroup(Group& group, std::vector<std::function<void()>>& handed_back) {
  if (group.files.empty()) {
    if (group.handed_back) handed_back.push_back(std::move(group.handed_back));
    return;
  }
  LoopFile* lead = group.files.front();
  files_.push_back(lead);
  lead->begun = true;
  lead->begin(*this);
  if (group.files.size() > 1) led_.push_back(group.files);
  // A lead under way from its start has its followers begin now, ahead of the next group's lead.
  admitFollowers();
  if (group.handed_back) watched_.push_back(std::move(group));
}

void TransferLoop::admitFollowers() {
  for (auto group = led_.begin(); group != led_.end();) {
    LoopFile* lead = group->front();
    // The rest begin once the lead is under way, or once it ended without being had: every file
    // of a group is tried, each failure its own.
    if (!lead->underWay() && !lead->ended()) {
      ++group;
      continue;
    }
    for (auto file = group->begin() + 1; file != group->end(); ++file) {
      files_.push_back(*file);
      (*file)->begun = true;
      (*file)->begin(*this);
    }
    group = led_.erase(group);
  }
}

void TransferLoop::endRequests() {
  // One at a time from the front: hearing one end, a file may cancel another of its requests,
  // whose end then leaves the queue. A request that cannot start ends at once, after the rest:
  // the turn is bounded, what is left is heard on the next.
  for (int heard = 0; heard < 4096 && !ended_requests_.empty(); ++heard) {
    const EndedRequest e = ended_requests_.front();
    ended_requests_.pop_front();
    e.transfer->file->requestEnded(*e.transfer, e.end);
  }
}

void TransferLoop::tickFiles() {
  admitFollowers();
  const double now = clock_();
  for (std::size_t i = 0; i < files_.size(); ++i) files_[i]->tick(now);
  const auto ended = std::partition(files_.begin(), files_.end(), [](LoopFile* f) { return !f->ended(); });
  if (ended == files_.end()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = ended; it != files_.end(); ++it) (*it)->handed_back = true;
  }
  files_.erase(ended, files_.end());
  ended_.notify_all();
  std::vector<std::function<void()>> handed_back;
  for (auto group = watched_.begin(); group != watched_.end();) {
    if (!std::all_of(group->files.begin(), group->files.end(), [](LoopFile* f) { return f->handed_back; })) {
      ++group;
      continue;
    }
    handed_back.push_back(std::move(group->handed_back));
    group = watched_.erase(group);
  }
  for (const std::function<void()>& call : handed_back) call();
}

void TransferLoop::loop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (quit_ && inbox_.empty() && queued_.empty() && files_.empty() && led_.empty() && watched_.empty()) return;
    }
    takeNewFiles();
    std::vector<EndedRequest> ended;
    transport_->poll(ended_requests_.empty() ? kTickMilliseconds : 0, ended);
    ended_requests_.insert(ended_requests_.end(), ended.begin(), ended.end());
    endRequests();
    tickFiles();
  }
}
