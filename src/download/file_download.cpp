// file_download.cpp: one file over one or more connections into its .part: the first response decides
// (skip, resume, start afresh), later connections fetch ranges of it, faults are retried.
#include "download/file_download.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "download/file_download_internal.h"
#include "download/format_float.h"
#include "download/range_plan.h"
#include "download/rate_limit.h"
#include "messages.h"

namespace file_download {

FileId nextFileId() {
  static std::atomic<FileId> next{1};
  return next++;
}

bool Request::onHead(const ResponseHead& head, bool accepts_ranges) {
  judged = true;
  if (head.status == 503 || head.status == 429) {
    file->refusedBy(*this, head.retry_after);
    if (!primary) {
      stopped = RequestResult{Outcome::refused, ""};
      return false;
    }
  }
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

bool Request::onBody(const char* data, std::size_t size) {
  file->countHostBytes(size);
  return file->receive(*this, data, size);
}

bool Request::stopping() {
  // libcurl asks this many times a second on every connection; the budget's lock is taken a few
  // times a second at most.
  if (!primary && !leaving && judged && monotonicSeconds() >= next_leave_check) {
    next_leave_check = monotonicSeconds() + kLeaveCheckSeconds;
    if (file->helperShouldLeave()) {
      leaving = true;
      stopped = RequestResult{Outcome::given_back, ""};
    }
  }
  return leaving || file->stopping();
}

void Request::onTick() { file->tick(*this); }

void FileDownload::run(ConnectionSlot& slot) {
  host_.emplace(budget_.visit(url_));
  // A stop of the run waits until this file is flushed and closed.
  open_.emplace(run_stop_);
  prepare();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++active_;
  }
  runConnection(slot, true);
  finish();
}

void FileDownload::ask(Request& request, const RegionAsk& ask) {
  request.region = ask.index;
  request.request_end = ask.request_end;
  request.http.asked = ask.asked;
}

std::optional<Request> FileDownload::takeWork(bool primary) {
  if (stopping() || phase_ == FilePhase::finished) return std::nullopt;
  Request request;
  request.file = this;
  request.primary = primary;
  request.http.url = url_;
  if (!primary && helperShouldLeave()) return std::nullopt;
  if (phase_ != FilePhase::ranges) {
    if (!primary) return std::nullopt;
    request.http.head = phase_ == FilePhase::check_final_head;
    if (!request.http.head) request.http.asked = probe_;
    return request;
  }
  if (ranges_refused_ && !regions_.whole()) {
    // The rest cannot be asked for by range: once the others are done, the whole file again.
    if (!primary || active_ > 1) return std::nullopt;
    startAfresh();
    request.http.asked = probe_;
    return request;
  }
  auto next = regions_.takeOpen();
  // Help the range with the most bytes another connection can take over.
  if (!next) next = regions_.cutForHelper([this](const PartState& state) { saveStateIfDue(state); });
  if (!next) return std::nullopt;
  ask(request, *next);
  if (request.http.asked.ranged) request.http.if_range = regions_.identity().validator();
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
  // A connection cut at a split opens no new one for a moment while others work: the server may
  // not have seen the old one close yet, and the budget counts what servers see. One that gave its
  // range back waits for the others to finish.
  bool resting = false;
  double rest_until = 0;
  for (;;) {
    std::optional<Request> work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const bool others = active_ > 1;
      if (!((resting || monotonicSeconds() < rest_until) && others)) work = takeWork(primary);
      if (!work) {
        // The first connection stays until the helpers are done: one may give its range back.
        if (!primary || !others) return;
        changed_.wait_for(lock, std::chrono::milliseconds(200));
        lock.unlock();
        if (!stopping()) recruit();
        continue;
      }
    }
    RequestResult result = fetch(slot, *work);
    if (result.outcome == Outcome::refused) return;  // only helpers hear it
    if (work->cut_connection) {
      if (!primary) return;
      rest_until = monotonicSeconds() + kRestAfterCutSeconds;
    }
    switch (result.outcome) {
      case Outcome::done:
      case Outcome::again:
      case Outcome::refused:
        break;
      case Outcome::given_back:
        if (!primary) return;
        resting = true;  // the others finish first; then this one decides alone
        break;
      case Outcome::retry:
      case Outcome::start_over:
        countFault(result.reason, &slot);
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
  request.slot = &slot;
  const RequestEnd end = play_request_ ? (*play_request_)(request.http, request)
                                       : performRequest(slot.handle(), budget_.share(), request.http, settings_,
                                                        rate_limit_, request);
  endRequest(request);

  if (!request.file_error.empty()) return {Outcome::fail, request.file_error};
  if (request.stopped) return *request.stopped;
  // A helper's connection refused or reset before any answer: the host has enough of them.
  if (!request.primary && !request.judged && end.kind == RequestEnd::Kind::fault && end.retryable) {
    refusedBy(request, 0);
    return {Outcome::refused, end.message};
  }
  if (end.kind == RequestEnd::Kind::stalled)
    return {Outcome::retry, bilingual("连接停滞", "no data for " +
                                                     (settings_.stall.count() % 1000 == 0
                                                          ? std::to_string(settings_.stall.count() / 1000)
                                                          : formatFloat(settings_.stall.count() / 1000.0)) +
                                                     " s")};
  if (end.kind == RequestEnd::Kind::stopped && stopping()) return {Outcome::given_back, "interrupted"};
  if (end.kind != RequestEnd::Kind::completed) {
    if (end.retryable) return {Outcome::retry, end.message};
    return {Outcome::fail, bilingual("下载出错", "download failed") + ": " + end.message};
  }
  if (request.region) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (regions_.cutShort(*request.region, request.request_end))
      return {Outcome::retry, bilingual("回答的数据不完整", "body cut short")};
  }
  return {Outcome::done, ""};
}

void FileDownload::refusedBy(const Request& request, double retry_after) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retry_after_until_ = std::max(retry_after_until_, monotonicSeconds() + retry_after);
  }
  // The file's own connection is its only one: its refusal is a fault of the file, retried as
  // any other, or a dead server would be asked for ever.
  if (!request.primary && request.slot) budget_.refused(*request.slot, retry_after);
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

void FileDownload::recruit() {
  std::vector<ConnectionSlot> slots;
  bool small = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || phase_ != FilePhase::ranges || !regions_.rangesOk()) return;
    small = *regions_.total() < kSplitThreshold;
  }
  // On a host whose connections are capped each, a smaller file gains from helpers too; any
  // file may carry the first probe.
  if (small && !budget_.worthSplitting(host_->host())) return;
  while (auto slot = budget_.tryHelper(host_->host())) slots.push_back(std::move(*slot));
  if (slots.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || phase_ != FilePhase::ranges || !regions_.rangesOk()) return;
    const int open =
        regions_.shareForHelpers(static_cast<int>(slots.size()), [this](const PartState& state) { saveStateIfDue(state); });
    if (open <= 0) return;
    while (static_cast<int>(slots.size()) > open) slots.pop_back();
    active_ += static_cast<int>(slots.size());
    showConnections();
  }
  for (ConnectionSlot& slot : slots) {
    auto owned = std::make_shared<ConnectionSlot>(std::move(slot));
    budget_.runHelper([this, owned] {
      runConnection(*owned, false);  // catches everything
      std::lock_guard<std::mutex> lock(mutex_);
      --active_;
      showConnections();
      changed_.notify_all();
    });
  }
}

void FileDownload::showConnections() {
  if (active_ == shown_connections_ || active_ < 1) return;
  shown_connections_ = active_;
  reporter_.fileConnections(id_, active_);
}

void FileDownload::countFault(const std::string& reason, const ConnectionSlot* slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One cause (a dropped line, a busy disk) ends the file's connections together: what the others
  // meet just after the first is the same attempt.
  const double now = monotonicSeconds();
  if (slot != last_fault_slot_ && now - last_fault_at_ < kSameFaultSeconds) return;
  last_fault_at_ = now;
  last_fault_slot_ = slot;
  countFaultLocked(reason);
}

bool FileDownload::countFaultLocked(const std::string& reason) {
  // The attempts are counted from the last fault after which the file grew: a split file on a
  // flaky server meets many faults over its many requests, and gives up only when it stops growing.
  const std::uint64_t held = regions_.held();
  if (held > held_at_fault_) {
    held_at_fault_ = held;
    faults_ = 0;
  }
  ++faults_;
  if (stopping()) return false;
  if (faults_ >= policy_.max_attempts) {
    if (error_.empty()) error_ = shown_ + ": " + reason;
    stop_ = true;
    return false;
  }
  reporter_.fileRetrying(id_, name_, faults_ + 1, policy_.max_attempts, reason);
  return true;
}

void FileDownload::waitBeforeRetry() {
  int attempt;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    attempt = faults_ + 1;
  }
  // A server's Retry-After is waited out even when the policy's wait is shorter.
  double retry_after = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retry_after = retry_after_until_ - monotonicSeconds();
  }
  const auto until = Clock::now() + std::max<Clock::duration>(
                                        waitBefore(policy_, attempt),
                                        std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(std::max(retry_after, 0.0))));
  // The run's stop ends the wait at once; the file's own (another connection failed) within 50 ms.
  while (!stopping() && Clock::now() < until)
    if (run_stop_.waitFor(std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()))) return;
}

}  // namespace file_download

void downloadFile(const std::string& url, const Folder& folder, const std::string& name, ConnectionSlot& slot,
                  const DownloadContext& context) {
  file_download::FileDownload download(url, folder, name, slot.budget(), context);
  download.run(slot);
}

void downloadFile(const std::string& url, const std::string& path, const std::string& name, ConnectionSlot& slot,
                  const DownloadContext& context) {
  std::optional<Folder> folder;
  try {
    folder.emplace(path.empty() ? Folder::working() : Folder::at(path));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + name + ": " + e.what());  // the file's name, as every failure gives it
  }
  downloadFile(url, *folder, name, slot, context);
}

void downloadFile(const std::string& url, const std::string& path, const std::string& name,
                  const DownloadSettings& settings, DownloadReporter& reporter) {
  ConnectionBudget budget(1);
  ConnectionSlot slot = budget.acquire();
  std::optional<RateLimiter> rate_limit;
  if (settings.rate > 0) rate_limit.emplace(settings.rate);
  downloadFile(url, path, name, slot, DownloadContext{budget, settings, reporter, StopToken(), rate_limit ? &*rate_limit : nullptr});
}
