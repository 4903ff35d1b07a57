// file_download_internal.h: the inside of one file's download, shared by its source files: the connections (file_download.cpp), what responses do to the file (file_download_responses.cpp) and the file on disk (file_download_part.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/response_check.h"
#include "download/connection_budget.h"
#include "download/download_context.h"
#include "download/file_phase.h"
#include "download/file_regions.h"
#include "download/http_request.h"
#include "download/monotonic_clock.h"
#include "download/part_state.h"
#include "platform/output_file.h"

namespace file_download {

using Clock = std::chrono::steady_clock;

// Large writes keep the cost near a plain "curl -o"; one write per block would not.
inline constexpr std::size_t kWriteBufferSize = 256 * 1024;
// The disk is set writing every this many bytes of a request, so the flushes find little left to do.
inline constexpr std::uint64_t kWriteBackEvery = 8u << 20;
// A file asks for helpers this often; its host's controller hears the rate at this pace.
inline constexpr double kRecruitEverySeconds = 0.2;
// A file's own connection cut at a split waits this long before its next request while helpers
// work, so the server has seen the old one close; idle, it would still count among the host's.
inline constexpr double kRestAfterCutSeconds = 0.2;
// Faults of a file's other connections this soon after one are the same attempt.
inline constexpr double kSameFaultSeconds = 1.0;
// A helper hears this often whether its host wants it gone.
inline constexpr double kLeaveCheckSeconds = 0.1;

enum class Outcome {
  done,        // the request ended as planned (its range is in, or it stopped at a split)
  again,       // ask afresh at once (a final file that is not whole)
  given_back,  // this connection leaves the range to another
  retry,       // a passing fault: counted, waited for, tried again
  start_over,  // as retry, after dropping what the .part holds
  refused,     // a helper's new connection was turned away: it leaves, no fault of the file
  fail,
};

struct RequestResult {
  Outcome outcome = Outcome::done;
  std::string reason;
};

class FileDownload;

FileId nextFileId();

// One request of the file on one slot; it hears of the response as it comes.
struct Request : RequestListener {
  FileDownload* file = nullptr;
  ConnectionSlot* slot = nullptr;  // the connection it goes over
  bool primary = false;
  HttpRequest http;
  bool judged = false;
  std::optional<std::size_t> region;
  std::optional<RequestResult> stopped;  // set when a callback ends the transfer on purpose
  std::vector<char> buffer;
  std::uint64_t buffer_offset = 0;
  std::optional<std::uint64_t> written_back_to;  // where the disk was last set writing from
  std::string file_error;
  std::uint64_t request_end = 0;
  FileIdentity answered;  // the file the response came from
  bool cut_connection = false;  // stopped mid-body: libcurl closed the connection
  bool leaving = false;  // a helper asked to leave by the budget
  double next_leave_check = 0;  // on monotonicSeconds()

  bool onHead(const ResponseHead& head, bool accepts_ranges) override;
  bool onBody(const char* data, std::size_t size) override;
  bool stopping() override;
  void onTick() override;
};

class FileDownload {
 public:
  FileDownload(std::string url, const Folder& folder, const std::string& name, ConnectionBudget& budget,
               const DownloadContext& context)
      : url_(std::move(url)),
        shown_(folder.shown() + name),
        name_(name),
        final_{&folder, name},
        part_{&folder, name + ".part"},
        state_{&folder, name + partStateSuffix()},
        budget_(budget),
        settings_(context.settings),
        policy_(context.settings.retry),
        reporter_(context.reporter),
        run_stop_(context.stop),
        rate_limit_(context.rate_limit),
        play_request_(context.play_request) {}

  void run(ConnectionSlot& slot);

  // What a request hears.
  std::optional<RequestResult> judge(Request& request, const ResponseHead& head, bool accepts_ranges);
  bool receive(Request& request, const char* data, std::size_t size);
  bool stopping() const { return stop_ || run_stop_.requested(); }
  void tick(Request& request);
  // A helper's request hears whether to end here, its range left to the others.
  bool helperShouldLeave() { return host_ && budget_.helperShouldLeave(host_->host()); }
  // The host's rate, for its controller.
  void countHostBytes(std::size_t size) {
    if (host_) host_->host().bytes += size;
  }
  // The server turned a request away; a helper's refusal teaches the host's budget.
  void refusedBy(const Request& request, double retry_after);

 private:
  void prepare();
  void saveState(const PartState& state);  // under mutex_
  void saveStateIfDue(const PartState& state);  // under mutex_: when settings_.state_every has passed
  void runConnection(ConnectionSlot& slot, bool primary);
  void connectionLoop(ConnectionSlot& slot, bool primary);
  RequestResult fetch(ConnectionSlot& slot, Request& request);
  std::optional<Request> takeWork(bool primary);  // under mutex_
  void ask(Request& request, const RegionAsk& ask);
  std::optional<RequestResult> onResponse(Request& request, const Judgement& judgement, bool accepts_ranges);
  void startRegions(Request& request, std::uint64_t total, std::uint64_t from, bool accepts_ranges);
  void startAfresh();                       // under mutex_: no usable .part: the whole file, from byte 0
  void dropAll();                           // under mutex_: the .part emptied, the state gone
  void flushBuffer(Request& request);
  void endRequest(Request& request);
  void recruit();
  void writeState();                        // under mutex_
  void writeStateIfDue();                   // under mutex_
  // A fault of the request over slot.
  void countFault(const std::string& reason, const ConnectionSlot* slot);
  void showConnections();                   // under mutex_
  bool countFaultLocked(const std::string& reason);  // under mutex_; false when the attempts are spent
  void waitBeforeRetry();
  void finish();
  void saveLastState();
  void markClosed();

  const std::string url_;
  const std::string shown_;  // path + name, for messages
  const std::string name_;
  const FolderEntry final_, part_, state_;  // relative to the folder held open for the run
  ConnectionBudget& budget_;
  const DownloadSettings& settings_;
  const RetryPolicy& policy_;
  DownloadReporter& reporter_;
  const StopToken run_stop_;  // the whole run's; stop_ is this file's
  RateLimiter* const rate_limit_;
  const RequestPlayer* const play_request_;
  const FileId id_ = nextFileId();
  std::optional<HostVisit> host_;  // the media host's count of this file, from run() on

  std::mutex mutex_;
  std::condition_variable changed_;
  FilePhase phase_ = FilePhase::probe;
  AskedBytes probe_;
  std::uint64_t final_size_ = 0;
  FileRegions regions_;
  bool skipped_ = false;
  bool ranges_refused_ = false;  // the server answered a range wrongly: one stream from now on
  int changed_responses_ = 0;  // whole responses to a range asked with If-Range
  int faults_ = 0;
  std::uint64_t held_at_fault_ = 0;  // the most the file held at a fault
  double last_fault_at_ = -1e9;  // when the last counted fault came, on monotonicSeconds()
  const ConnectionSlot* last_fault_slot_ = nullptr;
  int active_ = 0;
  std::string error_;
  std::optional<OutputFile> file_;
  double last_state_write_ = 0;
  double last_recruit_ = 0;
  double retry_after_until_ = 0;  // a refusal's Retry-After, for the next retry's wait
  int shown_connections_ = 1;
  std::optional<StopToken::Work> open_;  // from run() until the file is closed: a stop waits for it
  std::atomic<bool> stop_{false};
};

}  // namespace file_download
