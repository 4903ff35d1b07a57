// file_download.cpp: one file over one or more connections into its .part: the first answer decides
// (skip, resume, start afresh), later connections fetch ranges of it, faults are retried.
#include "download/file_download.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "download/answer_check.h"
#include "download/connection_budget.h"
#include "download/progress_meter.h"
#include "download/part_state.h"
#include "platform/ending.h"
#include "platform/output_file.h"
#include "download/file_phase.h"
#include "download/file_regions.h"
#include "download/http_request.h"
#include "download/range_plan.h"
#include "utf8_path.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Large writes keep the cost near a plain "curl -o"; one write per block would not.
constexpr std::size_t kWriteBufferSize = 256 * 1024;
constexpr double kStateEverySeconds = 1.0;
constexpr double kRecruitEverySeconds = 0.5;
// An ending signal waits this long at most for the files to be flushed and closed.
constexpr auto kEndingFlushWait = std::chrono::milliseconds(1800);

enum class Outcome {
  done,        // the request ended as planned (its range is in, or it stopped at a split)
  again,       // ask afresh at once (a final file that is not whole)
  given_back,  // this connection leaves the range to another
  retry,       // a passing fault: counted, waited for, tried again
  start_over,  // as retry, after dropping what the .part holds
  fail,
};

struct RequestResult {
  Outcome outcome = Outcome::done;
  std::string reason;
};

class FileDownload;

FileId nextFileId() {
  static std::atomic<FileId> next{1};
  return next++;
}

// One request of the file on one slot; it hears of the answer as it comes.
struct Request : RequestListener {
  FileDownload* file = nullptr;
  bool primary = false;
  HttpRequest http;
  bool judged = false;
  std::optional<std::size_t> region;
  std::optional<RequestResult> stopped;  // set when a callback ends the transfer on purpose
  std::vector<char> buffer;
  std::uint64_t buffer_offset = 0;
  std::string file_error;
  std::uint64_t request_end = 0;
  bool cut_connection = false;  // stopped mid-body: libcurl closed the connection

  bool onHead(const AnswerHead& head, bool accepts_ranges) override;
  bool onBody(const char* data, std::size_t size) override;
  bool stopping() override;
  void onTick() override;
};

class FileDownload {
 public:
  FileDownload(std::string url, const std::string& path, const std::string& name, ConnectionBudget& budget,
               const DownloadSettings& settings, DownloadReporter& reporter)
      : url_(std::move(url)),
        shown_(path + name),
        name_(name),
        final_(pathFromUtf8(path + name)),
        part_(pathFromUtf8(path + name + ".part")),
        state_(pathFromUtf8(path + name + partStateSuffix())),
        budget_(budget),
        settings_(settings),
        policy_(settings.retry),
        reporter_(reporter) {}

  void run(ConnectionSlot& slot);

  // What a request hears.
  std::optional<RequestResult> judge(Request& request, const AnswerHead& head, bool accepts_ranges);
  bool receive(Request& request, const char* data, std::size_t size);
  bool stopping() const { return stop_ || endingRequested(); }
  void tick(Request& request);

 private:
  void prepare();
  void saveState(const PartState& state);  // under mutex_
  void runConnection(ConnectionSlot& slot, bool primary);
  void connectionLoop(ConnectionSlot& slot, bool primary);
  RequestResult fetch(ConnectionSlot& slot, Request& request);
  std::optional<Request> takeWork(bool primary);  // under mutex_
  void ask(Request& request, const RegionAsk& ask);
  std::optional<RequestResult> onAnswer(Request& request, const Judgement& judgement, bool accepts_ranges);
  void startRegions(Request& request, std::uint64_t total, std::uint64_t from, bool accepts_ranges);
  void dropAll();                           // under mutex_: the .part emptied, the state gone
  void flushBuffer(Request& request);
  void endRequest(Request& request);
  void recruit();
  void writeState();                        // under mutex_, when split
  void countFault(const std::string& reason);
  void waitBeforeRetry();
  void finish();
  void markClosed();
  [[noreturn]] void waitForTheEnd();

  const std::string url_;
  const std::string shown_;  // path + name, for messages
  const std::string name_;
  const fs::path final_, part_, state_;
  ConnectionBudget& budget_;
  const DownloadSettings& settings_;
  const RetryPolicy& policy_;
  DownloadReporter& reporter_;
  const FileId id_ = nextFileId();

  std::mutex mutex_;
  std::condition_variable changed_;
  FilePhase phase_ = FilePhase::probe;
  AskedBytes probe_;
  std::uint64_t final_size_ = 0;
  FileRegions regions_;
  bool skipped_ = false;
  int faults_ = 0;
  int active_ = 0;
  std::string error_;
  std::optional<OutputFile> file_;
  double last_state_write_ = 0;
  double last_recruit_ = 0;
  bool closed_ = false;
  std::condition_variable closed_changed_;
  std::atomic<bool> stop_{false};
};


bool Request::onHead(const AnswerHead& head, bool accepts_ranges) {
  judged = true;
  try {
    if (auto stop = file->judge(*this, head, accepts_ranges)) {
      stopped = stop;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    file_error = e.what();
    return false;
  }
}

bool Request::onBody(const char* data, std::size_t size) { return file->receive(*this, data, size); }

bool Request::stopping() { return file->stopping(); }

void Request::onTick() { file->tick(*this); }

void FileDownload::run(ConnectionSlot& slot) {
  prepare();
  // On Ctrl-C every transfer stops, flushes and closes before the program ends.
  EndingAction ending([this] {
    stop_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    closed_changed_.wait_for(lock, kEndingFlushWait, [this] { return closed_; });
  });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++active_;
  }
  runConnection(slot, true);
  finish();
}

void FileDownload::prepare() {
  const EntryInfo part = lookAtEntry(part_);
  if (part.kind == EntryKind::other)
    throw std::runtime_error(shown_ + ".part: 不是普通文件 (not a regular file)");
  if (part.kind == EntryKind::regular_file) {
    file_.emplace(OutputFile::openExisting(part_));
    std::optional<PartState> state;
    if (auto text = readSmallFile(state_)) state = parsePartState(*text);
    if (state && !state->missing.empty()) {
      const std::uint64_t have = regions_.resume(*state);
      phase_ = FilePhase::ranges;
      reporter_.fileStarted(id_, name_, state->total, have);
      return;
    }
    // Without a state the .part is the file's first bytes, as one stream wrote them.
    removeEntry(state_);
    const std::uint64_t have = file_->size();
    probe_ = {have > 0, have, std::nullopt};
    return;
  }
  removeEntry(state_);  // left from a file that was finished or removed since
  const EntryInfo final_entry = lookAtEntry(final_);
  if (final_entry.kind == EntryKind::regular_file) {
    // Asking from its last byte on: a 416 says it is whole and no byte of the body travels.
    phase_ = FilePhase::check_final;
    final_size_ = final_entry.size;
    probe_ = {true, final_entry.size, std::nullopt};
  }
}

void FileDownload::ask(Request& request, const RegionAsk& ask) {
  request.region = ask.index;
  request.request_end = ask.request_end;
  request.http.asked = ask.asked;
}

std::optional<Request> FileDownload::takeWork(bool primary) {
  if (stop_ || phase_ == FilePhase::finished) return std::nullopt;
  Request request;
  request.file = this;
  request.primary = primary;
  request.http.url = url_;
  if (phase_ != FilePhase::ranges) {
    if (!primary) return std::nullopt;
    request.http.head = phase_ == FilePhase::check_final_head;
    if (!request.http.head) request.http.asked = probe_;
    return request;
  }
  auto next = regions_.takeOpen();
  // Help the range with the most bytes another connection can take over.
  if (!next) next = regions_.cutForHelper([this](const PartState& state) { saveState(state); });
  if (!next) return std::nullopt;
  ask(request, *next);
  return request;
}

void FileDownload::runConnection(ConnectionSlot& slot, bool primary) {
  try {
    connectionLoop(slot, primary);
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_.empty()) error_ = e.what();
    stop_ = true;
  }
  if (primary) {
    // Helpers use this object until they end.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return active_ <= 1; });
  }
}

void FileDownload::connectionLoop(ConnectionSlot& slot, bool primary) {
  // A connection cut at a split opens no new one while others work: the server may not have
  // seen the old one close yet, and the budget counts what servers see.
  bool resting = false;
  for (;;) {
    std::optional<Request> work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const bool others = active_ > 1;
      if (!(resting && others)) work = takeWork(primary);
      if (!work) {
        // The first connection stays until the helpers are done: one may give its range back.
        if (!primary || !others) return;
        changed_.wait_for(lock, std::chrono::milliseconds(200));
        lock.unlock();
        if (!stop_) recruit();
        continue;
      }
    }
    RequestResult result = fetch(slot, *work);
    if (work->cut_connection) {
      if (!primary) return;
      resting = true;
    }
    switch (result.outcome) {
      case Outcome::done:
      case Outcome::again:
        break;
      case Outcome::given_back:
        if (!primary) return;
        resting = true;  // the others finish first; then this one decides alone
        break;
      case Outcome::retry:
      case Outcome::start_over:
        countFault(result.reason);
        waitBeforeRetry();
        break;
      case Outcome::fail: {
        std::lock_guard<std::mutex> lock(mutex_);
        if (error_.empty()) error_ = shown_ + ": " + result.reason;
        stop_ = true;
        break;
      }
    }
  }
}

RequestResult FileDownload::fetch(ConnectionSlot& slot, Request& request) {
  const RequestEnd end = performRequest(slot.handle(), budget_.share(), request.http, settings_, request);
  endRequest(request);

  if (!request.file_error.empty()) return {Outcome::fail, request.file_error};
  if (request.stopped) return *request.stopped;
  if (end.kind == RequestEnd::Kind::stalled)
    return {Outcome::retry, "连接停滞 (no data for " +
                                (settings_.stall.count() % 1000 == 0 ? std::to_string(settings_.stall.count() / 1000)
                                                                     : formatFloat(settings_.stall.count() / 1000.0)) +
                                " s)"};
  if (end.kind == RequestEnd::Kind::stopped && stopping()) return {Outcome::given_back, "interrupted"};
  if (end.kind != RequestEnd::Kind::completed) {
    if (end.retryable) return {Outcome::retry, end.message};
    return {Outcome::fail, "download failed: " + end.message};
  }
  if (request.region) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (regions_.cutShort(*request.region, request.request_end)) return {Outcome::retry, "body cut short"};
  }
  return {Outcome::done, ""};
}

std::optional<RequestResult> FileDownload::judge(Request& request, const AnswerHead& head, bool accepts_ranges) {
  std::lock_guard<std::mutex> lock(mutex_);
  return onAnswer(request, judgeAnswer(request.http.asked, head, regions_.total()), accepts_ranges);
}

void FileDownload::startRegions(Request& request, std::uint64_t total, std::uint64_t from, bool accepts_ranges) {
  request.region = regions_.start(total, from, accepts_ranges);
  request.request_end = total;
  request.buffer_offset = from;
  reporter_.fileStarted(id_, name_, total, from);
}

void FileDownload::dropAll() {
  if (file_) file_->truncate(0);
  removeEntry(state_);
  regions_.forgetSplit();
}

std::optional<RequestResult> FileDownload::onAnswer(Request& request, const Judgement& judgement,
                                                    bool accepts_ranges) {
  const FileTransition next =
      nextFileStep(phase_, judgement.verdict, judgement.total == final_size_, active_ > 1);
  if (next.ranges_refused) regions_.refuseRanges(*request.region);
  phase_ = next.next;
  switch (next.step) {
    case FileStep::retry:
      return RequestResult{Outcome::retry, judgement.reason};
    case FileStep::fail:
      return RequestResult{Outcome::fail, judgement.reason};
    case FileStep::skip:
      skipped_ = true;
      return RequestResult{Outcome::done, ""};
    case FileStep::ask_head:
      return RequestResult{Outcome::again, ""};
    case FileStep::ask_whole:
      probe_ = {};
      return RequestResult{Outcome::again, ""};
    case FileStep::take:
      if (!file_) file_.emplace(OutputFile::createNew(part_));
      startRegions(request, judgement.total, request.http.asked.from, accepts_ranges || request.http.asked.ranged);
      return std::nullopt;
    case FileStep::take_range:
      request.buffer_offset = regions_.at(*request.region).received;
      return std::nullopt;
    case FileStep::take_from_zero:
      dropAll();
      startRegions(request, judgement.total, 0, accepts_ranges && !next.ranges_refused);
      return std::nullopt;
    case FileStep::take_into_new_part:
      file_.emplace(OutputFile::createNew(part_));
      startRegions(request, judgement.total, 0, accepts_ranges);
      return std::nullopt;
    case FileStep::already_whole:
      regions_.start(judgement.total, judgement.total, false);
      return RequestResult{Outcome::done, ""};
    case FileStep::give_back:
      return RequestResult{Outcome::given_back, ""};
    case FileStep::start_over:
      dropAll();
      regions_.clear();
      probe_ = {};
      return RequestResult{Outcome::start_over, judgement.reason};
  }
  return RequestResult{Outcome::fail, judgement.reason};
}

bool FileDownload::receive(Request& request, const char* data, std::size_t size) {
  try {
    std::size_t take = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return false;
      take = regions_.accept(*request.region, size);
    }
    if (request.buffer.size() + take > kWriteBufferSize) flushBuffer(request);
    if (request.buffer.capacity() < kWriteBufferSize) request.buffer.reserve(kWriteBufferSize);
    request.buffer.insert(request.buffer.end(), data, data + take);
    reporter_.fileProgress(id_, take);
    if (take < size) {
      // The rest of this range went to another connection.
      request.stopped = RequestResult{Outcome::done, ""};
      request.cut_connection = true;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    request.file_error = e.what();
    return false;
  }
}

void FileDownload::tick(Request& request) {
  if (request.primary && request.judged) {
    const double now = monotonicSeconds();
    if (now - last_recruit_ > kRecruitEverySeconds) {
      last_recruit_ = now;
      try {
        recruit();
      } catch (const std::exception&) {
        // No helper this time; the file goes on as it is.
      }
    }
  }
}

void FileDownload::flushBuffer(Request& request) {
  if (request.buffer.empty()) return;
  file_->writeAt(request.buffer.data(), request.buffer.size(), request.buffer_offset);
  request.buffer_offset += request.buffer.size();
  request.buffer.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  regions_.flushedTo(*request.region, request.buffer_offset);
  const double now = monotonicSeconds();
  if (regions_.split() && now - last_state_write_ > kStateEverySeconds) writeState();
}

void FileDownload::endRequest(Request& request) {
  try {
    flushBuffer(request);
  } catch (const std::exception& e) {
    if (request.file_error.empty()) request.file_error = e.what();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Whatever was not written is asked for again.
  if (!request.region || !regions_.release(*request.region)) return;
  try {
    if (regions_.split()) writeState();
  } catch (const std::exception& e) {
    if (request.file_error.empty()) request.file_error = e.what();
  }
}

void FileDownload::writeState() { saveState(regions_.state()); }

void FileDownload::saveState(const PartState& state) {
  writeFileAtomically(state_, formatPartState(state));
  last_state_write_ = monotonicSeconds();
}

void FileDownload::recruit() {
  std::vector<ConnectionSlot> slots;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || phase_ != FilePhase::ranges || !regions_.rangesOk() || *regions_.total() < kSplitThreshold) return;
  }
  while (static_cast<int>(slots.size()) < budget_.slots() - 1) {
    auto slot = budget_.tryHelper();
    if (!slot) break;
    slots.push_back(std::move(*slot));
  }
  if (slots.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || phase_ != FilePhase::ranges || !regions_.rangesOk()) return;
    const int open =
        regions_.shareForHelpers(static_cast<int>(slots.size()), [this](const PartState& state) { saveState(state); });
    if (open <= 0) return;
    while (static_cast<int>(slots.size()) > open) slots.pop_back();
    active_ += static_cast<int>(slots.size());
  }
  for (ConnectionSlot& slot : slots) {
    auto owned = std::make_shared<ConnectionSlot>(std::move(slot));
    budget_.runHelper([this, owned] {
      runConnection(*owned, false);  // catches everything
      std::lock_guard<std::mutex> lock(mutex_);
      --active_;
      changed_.notify_all();
    });
  }
}

void FileDownload::countFault(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++faults_;
  if (stop_) return;
  if (faults_ >= policy_.max_attempts) {
    if (error_.empty()) error_ = shown_ + ": " + reason;
    stop_ = true;
    return;
  }
  reporter_.fileRetrying(id_, name_, faults_ + 1, policy_.max_attempts, reason);
}

void FileDownload::waitBeforeRetry() {
  int attempt;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    attempt = faults_ + 1;
  }
  const auto until = Clock::now() + waitBefore(policy_, attempt);
  while (!stop_ && !endingRequested() && Clock::now() < until)
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
}

void FileDownload::markClosed() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  closed_changed_.notify_all();
}

void FileDownload::waitForTheEnd() {
  // The ending signal ends the program once every file is closed; this thread reports nothing,
  // so no failure or success line comes out of an interrupted run.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  throw std::runtime_error(shown_ + ": 下载被中断 (interrupted)");
}

void FileDownload::finish() {
  std::string error;
  bool skipped = false;
  bool whole = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    error = error_;
    skipped = skipped_;
    whole = phase_ == FilePhase::finished || (phase_ == FilePhase::ranges && regions_.whole());
  }
  try {
    if (skipped) {
      if (file_) file_->close();
      markClosed();
      reporter_.fileSkipped(id_, name_);
      return;
    }
    if (!error.empty() || !whole || endingRequested()) {
      if (file_) file_->close();
      markClosed();
      if (endingRequested()) waitForTheEnd();
      const std::string reason = error.empty() ? shown_ + ": 下载未完成 (download incomplete)" : error;
      reporter_.fileFailed(id_, reason);
      throw std::runtime_error(reason);
    }
    if (!file_) file_.emplace(OutputFile::createNew(part_));  // an empty file, never opened
    if (file_->size() != regions_.total().value_or(0))
      throw std::runtime_error(shown_ + ".part: 大小不符 (size " + std::to_string(file_->size()) + ", expected " +
                               std::to_string(regions_.total().value_or(0)) + ")");
    file_->close();
    removeEntry(state_);
    replaceEntry(part_, final_);
    markClosed();
    reporter_.fileFinished(id_);
  } catch (...) {
    markClosed();
    throw;
  }
}

}  // namespace

void downloadFile(const std::string& url, const std::string& path, const std::string& name, ConnectionSlot& slot,
                  const DownloadSettings& settings, DownloadReporter& reporter) {
  FileDownload download(url, path, name, slot.budget(), settings, reporter);
  download.run(slot);
}

void downloadFile(const std::string& url, const std::string& path, const std::string& name,
                  const DownloadSettings& settings, DownloadReporter& reporter) {
  ConnectionBudget budget(1);
  ConnectionSlot slot = budget.acquire();
  downloadFile(url, path, name, slot, settings, reporter);
}
