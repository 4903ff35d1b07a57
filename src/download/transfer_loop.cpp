// transfer_loop.cpp: the loop's thread: new files in, libcurl's multi handle driven, finished
// requests handed to their files, the files' timers ticked, ended files handed back.
#include "download/transfer_loop.h"

#include <algorithm>
#include <stdexcept>

#include <curl/curl.h>

#include "common/curl_global.h"
#include "common/messages.h"
#include "download/monotonic_clock.h"
#include "download/redirect_rule.h"

namespace {

// The loop wakes at least this often for the files' timers (stalls, waits, helpers, the stop).
constexpr int kTickMilliseconds = 50;
// A redirect chain longer than this is a loop.
constexpr int kMaxRedirects = 30;

}  // namespace


int workerBudget(long long worker_count) { return static_cast<int>(std::clamp<long long>(worker_count, 1, 4096)); }

TransferLoop::TransferLoop(int workers, const DownloadSettings& settings)
    : hosts_(settings.connections, kMostHelpers) {
  if (workers < 1) throw std::logic_error("a transfer loop needs at least one worker");
  initCurlOnce();
  if (settings.rate > 0) rate_limit_.emplace(settings.rate);
  multi_ = curl_multi_init();
  if (!multi_ || !handles_.share()) throw std::runtime_error(bilingual("无法建立网络会话", "cannot start a curl session"));
  handles_.loadCookies(settings.cookie_lines);
  // One request per connection, as the hosts' counts assume: no HTTP/2 streams sharing one.
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  // Each worker's file keeps its connection alive for the next file; more idle ones are closed.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(workers));
  thread_ = std::thread([this] { loop(); });
}

TransferLoop::~TransferLoop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  for (CURL* h : handles_.all()) curl_multi_remove_handle(multi_, h);
  curl_multi_cleanup(multi_);
}

void TransferLoop::run(LoopFile& file) {
  std::unique_lock<std::mutex> lock(mutex_);
  inbox_.push_back(&file);
  curl_multi_wakeup(multi_);
  ended_.wait(lock, [&] { return file.handed_back; });
}

void TransferLoop::send(LoopTransfer& t, bool fresh) {
  const RequestPlayer* player = t.file->player();
  t.played = player != nullptr;
  if (t.played) {
    played_.push_back(&t);
    return;
  }
  if (!t.handle && !(t.handle = handles_.lend())) {
    t.file_error = bilingual("无法建立网络会话", "cannot start a curl session");
    played_.push_back(&t);  // ends at once, as a played request would
    t.played = true;
    return;
  }
  t.exchange.prepare(t.handle, handles_.share(), t.http, t.file->settings(), rateLimit(), t, fresh);
  curl_easy_setopt(t.handle, CURLOPT_PRIVATE, &t);
  curl_multi_add_handle(multi_, t.handle);
  t.in_multi = true;
}

void TransferLoop::cancel(LoopTransfer& t, RequestEnd::Kind kind, const std::string& message) {
  if (t.in_multi) {
    curl_multi_remove_handle(multi_, t.handle);
    t.in_multi = false;
  }
  t.file->requestEnded(t, t.exchange.ended(kind, message));
}

void TransferLoop::releaseHandle(LoopTransfer& t) {
  if (!t.handle) return;
  if (t.in_multi) curl_multi_remove_handle(multi_, t.handle);
  t.in_multi = false;
  handles_.giveBack(t.handle);
  t.handle = nullptr;
}

void TransferLoop::onDone(LoopTransfer& t, int code) {
  RequestEnd end = t.exchange.finished(code);
  if (!t.exchange.redirectTo().empty()) {
    if (t.hops == kMaxRedirects) {
      end = {RequestEnd::Kind::fault, false, bilingual("重定向过多", "too many redirects")};
    } else {
      if (t.hops == 0) t.first_url = t.http.url;
      const RedirectHop hop = redirectHop(t.first_url, t.http.url, t.exchange.redirectTo());
      if (hop.refusal.empty()) {
        ++t.hops;
        t.http.url = t.exchange.redirectTo();
        t.http.with_headers = hop.with_headers;
        return send(t);
      }
      end = {RequestEnd::Kind::fault, false, hop.refusal};
    }
  } else if (t.exchange.reusedAndSilent() && !t.fresh_tried) {
    // A kept-alive connection that failed before any answer: the request goes once more on a new one.
    t.fresh_tried = true;
    return send(t, true);
  }
  t.file->requestEnded(t, end);
}

void TransferLoop::takeNewFiles() {
  std::vector<LoopFile*> arrived;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived.swap(inbox_);
  }
  for (LoopFile* file : arrived) {
    files_.push_back(file);
    file->begin(*this);
  }
}

void TransferLoop::readDone() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* handle = message->easy_handle;
    const CURLcode code = message->data.result;
    char* owner = nullptr;
    curl_easy_getinfo(handle, CURLINFO_PRIVATE, &owner);
    curl_multi_remove_handle(multi_, handle);
    auto* t = reinterpret_cast<LoopTransfer*>(owner);
    t->in_multi = false;
    onDone(*t, code);
  }
}

void TransferLoop::playQueued() {
  // Played requests end where they are answered; each is handed back like a finished transfer.
  for (std::size_t round = 0; round < 64 && !played_.empty(); ++round) {
    std::vector<LoopTransfer*> now;
    now.swap(played_);
    for (LoopTransfer* t : now) {
      RequestEnd end;
      if (t->file_error.empty()) end = (*t->file->player())(t->http, *t);
      t->file->requestEnded(*t, end);
    }
  }
}

void TransferLoop::tickFiles() {
  const double now = monotonicSeconds();
  for (std::size_t i = 0; i < files_.size(); ++i) files_[i]->tick(now);
  const auto ended = std::partition(files_.begin(), files_.end(), [](LoopFile* f) { return !f->ended(); });
  if (ended == files_.end()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = ended; it != files_.end(); ++it) (*it)->handed_back = true;
  }
  files_.erase(ended, files_.end());
  ended_.notify_all();
}

void TransferLoop::loop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (quit_ && inbox_.empty() && files_.empty()) return;
    }
    takeNewFiles();
    int running = 0;
    curl_multi_perform(multi_, &running);
    readDone();
    playQueued();
    tickFiles();
    long wait = kTickMilliseconds;
    curl_multi_timeout(multi_, &wait);
    if (wait < 0 || wait > kTickMilliseconds) wait = kTickMilliseconds;
    if (!played_.empty()) wait = 0;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait), nullptr);
  }
}
