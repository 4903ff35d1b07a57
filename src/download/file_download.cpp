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

#include <curl/curl.h>

#include "download/answer_check.h"
#include "download/connection_budget.h"
#include "download/progress_meter.h"
#include "download/part_state.h"
#include "platform/ending.h"
#include "platform/output_file.h"
#include "download/range_plan.h"
#include "utf8_path.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Large writes keep the cost near a plain "curl -o"; one write per piece would not.
constexpr std::size_t kWriteBufferSize = 256 * 1024;
constexpr double kStateEverySeconds = 1.0;
// The most a split file's connection asks for in one request.
constexpr std::uint64_t kChunkBytes = 4u << 20;
constexpr double kRecruitEverySeconds = 0.5;
// An ending signal waits this long at most for the files to be flushed and closed.
constexpr auto kEndingFlushWait = std::chrono::milliseconds(1800);

// Bytes [received, end) of a file still to come; flushed <= received: what is on disk.
struct Region {
  std::uint64_t flushed = 0;
  std::uint64_t received = 0;
  std::uint64_t end = 0;
  bool taken = false;
  std::uint64_t requested_end = 0;  // where the request in flight stops
};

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

// One HTTP request on one slot, reached from libcurl's callbacks.
struct Request {
  FileDownload* file = nullptr;
  CURL* handle = nullptr;
  bool primary = false;
  bool head = false;  // a HEAD: the answer's head alone
  AskedBytes asked;
  bool judged = false;
  std::optional<std::size_t> region;
  std::optional<RequestResult> stopped;  // set when a callback ends the transfer on purpose
  std::vector<char> buffer;
  std::uint64_t buffer_offset = 0;
  std::string file_error;
  std::uint64_t request_end = 0;
  bool cut_connection = false;  // stopped mid-body: libcurl closed the connection
  curl_off_t bytes_seen = 0;
  Clock::time_point last_bytes_time;
  bool stalled = false;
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

  // libcurl's callbacks.
  bool receive(Request& request, const char* data, std::size_t size);
  bool keepGoing(Request& request);

 private:
  enum class Phase { probe, regions, finished };

  void prepare();
  void runConnection(ConnectionSlot& slot, bool primary);
  void connectionLoop(ConnectionSlot& slot, bool primary);
  RequestResult fetch(ConnectionSlot& slot, Request& request);
  std::optional<Request> takeWork(bool primary);  // under mutex_
  void ask(Request& request, std::size_t index);  // under mutex_
  std::optional<RequestResult> judge(Request& request);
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
  Phase phase_ = Phase::probe;
  AskedBytes probe_;
  bool checking_final_ = false;
  bool probe_head_ = false;
  std::uint64_t final_size_ = 0;
  std::optional<std::uint64_t> total_;
  std::vector<Region> regions_;
  bool split_ = false;  // the .part has holes: its state file says where
  bool ranges_ok_ = false;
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


extern "C" size_t writeCallback(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<Request*>(user);
  size_t bytes = size * count;
  const bool going = request->file->receive(*request, data, bytes);
  // Time spent writing is ours, not the network's: the stall clock starts after it.
  request->last_bytes_time = Clock::now();
  return going ? bytes : 0;
}

extern "C" int progressCallback(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* request = static_cast<Request*>(user);
  if (now != request->bytes_seen) {
    request->bytes_seen = now;
    request->last_bytes_time = Clock::now();
  }
  return request->file->keepGoing(*request) ? 0 : 1;
}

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
      total_ = state->total;
      std::uint64_t missing = 0;
      for (const ByteRange& r : state->missing) {
        regions_.push_back({r.begin, r.begin, r.end, false});
        missing += r.size();
      }
      split_ = ranges_ok_ = true;
      phase_ = Phase::regions;
      reporter_.fileStarted(id_, name_, state->total, state->total - missing);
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
    checking_final_ = true;
    final_size_ = final_entry.size;
    probe_ = {true, final_entry.size, std::nullopt};
  }
}

std::uint64_t stealableFrom(const Region& r) {
  // A chunk in flight is left to its connection; a longer stream (the first request's) is cut,
  // and its connection then stops there.
  return r.requested_end > r.received + kChunkBytes ? r.received : std::max(r.received, r.requested_end);
}

void FileDownload::ask(Request& request, std::size_t index) {
  Region& r = regions_[index];
  r.taken = true;
  // Once split, a range is asked for in chunks, so another connection can take over the part not
  // asked for yet without cutting a connection.
  const std::uint64_t to = split_ ? std::min(r.end, r.received + kChunkBytes) : r.end;
  r.requested_end = to;
  request.region = index;
  request.request_end = to;
  // A single stream over the whole file asks for it plainly, as a first request does; the last
  // range asks "from-", as a resumed .part does.
  if (ranges_ok_ || r.received > 0 || to != *total_)
    request.asked = {true, r.received, to == *total_ ? std::nullopt : std::optional<std::uint64_t>(to)};
}

std::optional<Request> FileDownload::takeWork(bool primary) {
  if (stop_ || phase_ == Phase::finished) return std::nullopt;
  Request request;
  request.file = this;
  request.primary = primary;
  if (phase_ == Phase::probe) {
    if (!primary) return std::nullopt;
    request.asked = probe_;
    request.head = checking_final_ && probe_head_;
    if (request.head) request.asked = {};
    return request;
  }
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    if (!regions_[i].taken && regions_[i].received < regions_[i].end) {
      ask(request, i);
      return request;
    }
  }
  if (!ranges_ok_ || !split_) return std::nullopt;
  // Help the range with the most bytes another connection can take over.
  std::vector<ByteRange> remaining;
  for (const Region& r : regions_) remaining.push_back({r.taken ? stealableFrom(r) : r.end, r.end});
  auto split = chooseSplit(remaining);
  if (!split) return std::nullopt;
  const std::uint64_t old_end = regions_[split->index].end;
  regions_.push_back({split->at, split->at, old_end, false});
  regions_[split->index].end = split->at;
  try {
    writeState();
  } catch (const std::exception&) {
    regions_.pop_back();
    regions_[split->index].end = old_end;
    return std::nullopt;
  }
  ask(request, regions_.size() - 1);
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
  CURL* h = slot.handle();
  request.handle = h;
  // A reset keeps the handle's live connection, so the next request reuses it.
  curl_easy_reset(h);
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &request);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progressCallback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // Bigger blocks from the socket: a quarter of the receive calls and half the CPU of
  // libcurl's 16 KiB default, for 240 KiB more per connection.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kWriteBufferSize));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Some servers turn away requests that name no client.
  curl_easy_setopt(h, CURLOPT_USERAGENT, "coursedl/1.0");
  // Signals cannot be used safely while other threads download too.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // One connection per slot, however many hosts: the budget counts connections.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, budget_.share());
  // Stalls are timed in keepGoing: libcurl's low-speed check averages over several seconds.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.stall.count()));
  request.last_bytes_time = Clock::now();
  if (request.head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  std::string range;
  if (request.asked.ranged) {
    range = std::to_string(request.asked.from) + "-";
    if (request.asked.to) range += std::to_string(*request.asked.to - 1);
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  }

  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if ((code == CURLE_OK || status != 0) && !request.judged && !request.stopped && request.file_error.empty()) {
    // No body came: the head still decides (an empty file, a 416, a 204, a 404 cut short).
    try {
      if (auto stop = judge(request)) request.stopped = stop;
    } catch (const std::exception& e) {
      request.file_error = e.what();
    }
  }
  endRequest(request);

  if (!request.file_error.empty()) return {Outcome::fail, request.file_error};
  if (request.stopped) return *request.stopped;
  if (code == CURLE_ABORTED_BY_CALLBACK && request.stalled)
    return {Outcome::retry, "连接停滞 (no data for " +
                                (settings_.stall.count() % 1000 == 0 ? std::to_string(settings_.stall.count() / 1000)
                                                                   : formatFloat(settings_.stall.count() / 1000.0)) +
                                " s)"};
  if (code == CURLE_ABORTED_BY_CALLBACK && (stop_ || endingRequested()))
    return {Outcome::given_back, "interrupted"};
  const std::string message = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  if (code != CURLE_OK) {
    if (isRetryableCurlCode(code)) return {Outcome::retry, message};
    return {Outcome::fail, "download failed: " + message};
  }
  if (request.region) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Region& r = regions_[*request.region];
    if (r.received < std::min(r.end, request.request_end)) return {Outcome::retry, "body cut short"};
  }
  return {Outcome::done, ""};
}

std::optional<RequestResult> FileDownload::judge(Request& request) {
  request.judged = true;
  AnswerHead head;
  curl_easy_getinfo(request.handle, CURLINFO_RESPONSE_CODE, &head.status);
  curl_off_t length = -1;
  curl_easy_getinfo(request.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
  curl_header* header = nullptr;
  if (curl_easy_header(request.handle, "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
    head.content_range = header->value;
  bool accepts_ranges = false;
  if (curl_easy_header(request.handle, "Accept-Ranges", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
    accepts_ranges = std::string(header->value).find("bytes") != std::string::npos;
  std::lock_guard<std::mutex> lock(mutex_);
  return onAnswer(request, judgeAnswer(request.asked, head, total_), accepts_ranges);
}

void FileDownload::startRegions(Request& request, std::uint64_t total, std::uint64_t from, bool accepts_ranges) {
  total_ = total;
  regions_ = {Region{from, from, total, true, total}};
  request.region = 0;
  request.request_end = total;
  request.buffer_offset = from;
  ranges_ok_ = accepts_ranges;
  phase_ = Phase::regions;
  reporter_.fileStarted(id_, name_, total, from);
}

void FileDownload::dropAll() {
  if (file_) file_->truncate(0);
  removeEntry(state_);
  split_ = false;
}

std::optional<RequestResult> FileDownload::onAnswer(Request& request, const Judgement& judgement,
                                                    bool accepts_ranges) {
  const Verdict verdict = judgement.verdict;
  if (verdict == Verdict::retry) return RequestResult{Outcome::retry, judgement.reason};
  if (verdict == Verdict::fail) return RequestResult{Outcome::fail, judgement.reason};

  if (phase_ == Phase::probe && checking_final_ && request.head) {
    checking_final_ = false;
    probe_ = {};
    if (verdict == Verdict::take && judgement.total == final_size_) {
      skipped_ = true;
      phase_ = Phase::finished;
      return RequestResult{Outcome::done, ""};
    }
    return RequestResult{Outcome::again, ""};
  }
  if (phase_ == Phase::probe && checking_final_) {
    if (verdict == Verdict::start_over && !probe_head_) {
      // A 416 that does not say the size (some servers): a HEAD asks for it without the body.
      probe_head_ = true;
      return RequestResult{Outcome::again, ""};
    }
    const bool same_size = (verdict == Verdict::already_whole) ||
                           (verdict == Verdict::take_from_zero && judgement.total == final_size_);
    if (same_size) {
      skipped_ = true;
      phase_ = Phase::finished;
      return RequestResult{Outcome::done, ""};
    }
    checking_final_ = false;
    if (verdict != Verdict::take_from_zero) {
      // Longer or unknown: the file is fetched again in full.
      probe_ = {};
      return RequestResult{Outcome::again, ""};
    }
    file_.emplace(OutputFile::createNew(part_));
    startRegions(request, judgement.total, 0, accepts_ranges);
    return std::nullopt;
  }

  if (phase_ == Phase::probe) {
    switch (verdict) {
      case Verdict::take:
        if (!file_) file_.emplace(OutputFile::createNew(part_));
        startRegions(request, judgement.total, request.asked.from, accepts_ranges || request.asked.ranged);
        return std::nullopt;
      case Verdict::take_from_zero:
        // Never append a whole body to what the .part holds.
        dropAll();
        startRegions(request, judgement.total, 0, accepts_ranges);
        return std::nullopt;
      case Verdict::already_whole:
        total_ = judgement.total;
        phase_ = Phase::finished;
        return RequestResult{Outcome::done, ""};
      default:
        dropAll();
        probe_ = {};
        return RequestResult{Outcome::start_over, judgement.reason};
    }
  }

  // A range of a file whose size is known.
  Region& region = regions_[*request.region];
  if (verdict == Verdict::take) {
    request.buffer_offset = region.received;
    return std::nullopt;
  }
  ranges_ok_ = false;
  region.taken = false;
  if (active_ > 1) return RequestResult{Outcome::given_back, ""};  // the others finish; then this one decides
  if (verdict == Verdict::take_from_zero) {
    dropAll();
    startRegions(request, judgement.total, 0, false);
    return std::nullopt;
  }
  dropAll();
  regions_.clear();
  total_.reset();
  phase_ = Phase::probe;
  probe_ = {};
  return RequestResult{Outcome::start_over, judgement.reason};
}

bool FileDownload::receive(Request& request, const char* data, std::size_t size) {
  try {
    if (!request.judged) {
      if (auto stop = judge(request)) {
        request.stopped = stop;
        return false;
      }
    }
    std::size_t take = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return false;
      Region& r = regions_[*request.region];
      take = static_cast<std::size_t>(std::min<std::uint64_t>(size, r.end - r.received));
      r.received += take;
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

bool FileDownload::keepGoing(Request& request) {
  if (stop_ || endingRequested()) return false;
  if (Clock::now() - request.last_bytes_time > settings_.stall) {
    request.stalled = true;
    return false;
  }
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
  return true;
}

void FileDownload::flushBuffer(Request& request) {
  if (request.buffer.empty()) return;
  file_->writeAt(request.buffer.data(), request.buffer.size(), request.buffer_offset);
  request.buffer_offset += request.buffer.size();
  request.buffer.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  regions_[*request.region].flushed = request.buffer_offset;
  const double now = monotonicSeconds();
  if (split_ && now - last_state_write_ > kStateEverySeconds) writeState();
}

void FileDownload::endRequest(Request& request) {
  try {
    flushBuffer(request);
  } catch (const std::exception& e) {
    if (request.file_error.empty()) request.file_error = e.what();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!request.region || *request.region >= regions_.size()) return;
  Region& r = regions_[*request.region];
  // Whatever was not written is asked for again.
  r.received = r.flushed;
  r.taken = false;
  try {
    if (split_) writeState();
  } catch (const std::exception& e) {
    if (request.file_error.empty()) request.file_error = e.what();
  }
}

void FileDownload::writeState() {
  PartState state{*total_, {}};
  for (const Region& r : regions_) state.missing.push_back({r.flushed, r.end});
  writeFileAtomically(state_, formatPartState(state));
  last_state_write_ = monotonicSeconds();
}

void FileDownload::recruit() {
  std::vector<ConnectionSlot> slots;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || phase_ != Phase::regions || !ranges_ok_ || *total_ < kSplitThreshold) return;
  }
  while (static_cast<int>(slots.size()) < budget_.slots() - 1) {
    auto slot = budget_.tryHelper();
    if (!slot) break;
    slots.push_back(std::move(*slot));
  }
  if (slots.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || phase_ != Phase::regions || !ranges_ok_) return;
    int open = 0;
    for (const Region& r : regions_) open += !r.taken && r.received < r.end;
    const int wanted = static_cast<int>(slots.size()) - open;
    if (wanted > 0) {
      // The largest range in flight is shared evenly among its owner and the newcomers.
      auto free_from = [](const Region& r) { return stealableFrom(r); };
      std::optional<std::size_t> largest;
      for (std::size_t i = 0; i < regions_.size(); ++i)
        if (regions_[i].taken && (!largest || regions_[i].end - free_from(regions_[i]) >
                                                  regions_[*largest].end - free_from(regions_[*largest])))
          largest = i;
      if (largest && regions_[*largest].end > free_from(regions_[*largest])) {
        const Region owner = regions_[*largest];
        const std::uint64_t from = free_from(owner);
        std::vector<std::uint64_t> cuts = evenCuts({from, owner.end}, wanted + (from == owner.received ? 1 : 0));
        if (from != owner.received && owner.end - from >= kMinPiece) cuts.insert(cuts.begin(), from);
        if (!cuts.empty()) {
          regions_[*largest].end = cuts.front();
          for (std::size_t k = 0; k < cuts.size(); ++k) {
            std::uint64_t end = k + 1 < cuts.size() ? cuts[k + 1] : owner.end;
            regions_.push_back({cuts[k], cuts[k], end, false});
          }
          const bool was_split = split_;
          split_ = true;
          try {
            writeState();
          } catch (const std::exception&) {
            // Undo: without its state the .part must not get a second writer.
            regions_.resize(regions_.size() - cuts.size());
            regions_[*largest].end = owner.end;
            split_ = was_split;
            return;
          }
          open += static_cast<int>(cuts.size());
        }
      }
    }
    if (open == 0) return;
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
    whole = phase_ == Phase::finished ||
            (phase_ == Phase::regions &&
             std::all_of(regions_.begin(), regions_.end(), [](const Region& r) { return r.flushed == r.end; }));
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
    if (file_->size() != total_.value_or(0))
      throw std::runtime_error(shown_ + ".part: 大小不符 (size " + std::to_string(file_->size()) + ", expected " +
                               std::to_string(total_.value_or(0)) + ")");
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
