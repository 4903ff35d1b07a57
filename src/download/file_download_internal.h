// file_download_internal.h: the inside of one file's download, shared by its source files: its
// connections on the transfer loop (file_transfers.cpp), what responses do to the file
// (file_download_responses.cpp) and the file on disk (file_download_part.cpp). Everything here but
// prepare() and finish() runs on the loop's thread alone: nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/disk_writer.h"
#include "download/download_context.h"
#include "download/file_phase.h"
#include "download/file_regions.h"
#include "download/http_request.h"
#include "download/part_state.h"
#include "download/request_outcome.h"
#include "download/response_check.h"
#include "download/stop_token.h"
#include "download/transfer_loop.h"
#include "platform/output_file.h"

struct MediaHost;

namespace file_download {

// Large writes keep the cost near a plain "curl -o"; one write per block would not.
inline constexpr std::size_t kWriteBufferSize = 256 * 1024;
// The disk is set writing every this many bytes of a request, so the flushes find little left to do.
inline constexpr std::uint64_t kWriteBackEvery = 8u << 20;
// A file asks for helpers this often; its host's controller hears the rate at this pace.
inline constexpr double kRecruitEverySeconds = 0.2;
// Faults of a file's other connections this soon after one are the same attempt.
inline constexpr double kSameFaultSeconds = 1.0;
// A helper hears this often whether its host wants it gone.
inline constexpr double kLeaveCheckSeconds = 0.1;
// A new file's own connection waits at most this long for a helper over the allowance to leave.
inline constexpr double kRoomWaitSeconds = 2.0;

FileId nextFileId();

class FileDownload;

// One connection of a file on the loop: the file's own, which stays until the file ends, or a
// helper, which leaves when there is nothing left for it. It carries one request at a time.
struct Transfer : LoopTransfer {
  enum class State { idle, running, waiting, gone };

  Transfer(FileDownload& owner, RegionOwner transfer_id, bool is_own);
  bool onHead(const ResponseHead& head, bool accepts_ranges) override;
  bool onBody(const char* data, std::size_t size) override;
  void newRequest(HttpRequest request, double now);

  FileDownload* download;
  const RegionOwner id;  // names the range it fetches
  const bool own;
  State state = State::idle;
  double wake_at = 0;        // waiting: when it asks again
  bool waits_for_room = false;  // waiting for a helper over the host's allowance to leave
  bool resting = false;      // gave its range back: asks again once the others are done
  double rest_until = 0;     // cut at a split: no new request before then while others work
  bool refused = false;      // a helper the server turned away
  double next_leave_check = 0;
  double window_start = 0;   // the stretch its speed is judged over
  std::uint64_t window_bytes = 0;

  // The request in flight (its address and range in http).
  bool judged = false;
  std::optional<std::size_t> region;
  std::optional<RequestResult> stopped;  // set when a callback ends the transfer on purpose
  std::vector<char> buffer;
  std::uint64_t buffer_offset = 0;
  std::optional<std::uint64_t> written_back_to;  // where the disk was last set writing from
  std::uint64_t request_end = 0;
  FileIdentity answered;        // the file the response came from
  bool cut_connection = false;  // stopped mid-body: libcurl closed the connection
};

class FileDownload : public LoopFile {
 public:
  FileDownload(std::string url, const Folder& folder, const std::string& name, const DownloadContext& context);

  // On the caller's thread, before and after the loop runs the transfers.
  void prepare();
  void finish();

  // On the loop's thread.
  void begin(TransferLoop& loop) override;
  void tick(double now) override;
  void requestEnded(LoopTransfer& transfer, const RequestEnd& end) override;
  bool ended() const override { return ended_; }
  bool underWay() const override {
    return phase_ == FilePhase::ranges || phase_ == FilePhase::finished || skipped_;
  }
  const DownloadSettings& settings() const override { return settings_; }

  // What a request hears.
  std::optional<RequestResult> judge(Transfer& transfer, const ResponseHead& head, bool accepts_ranges);
  bool receive(Transfer& transfer, const char* data, std::size_t size);
  void refusedBy(Transfer& transfer, double retry_after);

 private:
  bool stopping() const { return stop_ || run_stop_.requested(); }
  void next(Transfer& transfer);
  bool takeWork(Transfer& transfer);
  RequestResult resultOf(Transfer& transfer, const RequestEnd& end);
  void apply(Transfer& transfer, const RequestResult& result);
  bool othersWorking(const Transfer& transfer) const;
  void leave(Transfer& transfer);
  void wakeOwn();
  void stopAll();
  void checkTransfer(Transfer& transfer, double now);
  void recruit(double now);
  void showConnections();
  void endIfDone();
  void fail(const std::string& reason);
  void ask(Transfer& transfer, const RegionAsk& ask);
  std::optional<RequestResult> onResponse(Transfer& transfer, const Judgement& judgement, bool accepts_ranges);
  void startRegions(Transfer& transfer, std::uint64_t total, std::uint64_t from, bool accepts_ranges);
  void startAfresh();  // no usable .part: the whole file, from byte 0
  void dropAll();      // the .part emptied, the state gone
  // Throws, naming the folder, when the folder the file is saved into was removed.
  void requireFolder() const;
  // Makes the .part when missing and gives it its whole size, the disk's blocks taken; throws,
  // naming the bytes still needed and the bytes free, when the disk cannot hold it.
  void makeRoom(std::uint64_t total);
  void flushBuffer(Transfer& transfer);
  void endRequest(Transfer& transfer);
  void writeState();
  void writeStateIfDue();
  void queueState(const PartState& state);
  void countFault(const std::string& reason, RegionOwner transfer);
  bool countFaultNow(const std::string& reason);  // false when the attempts are spent
  double retryWait() const;
  void saveLastState();

  const std::string url_;
  const std::string shown_;  // path + name, for messages
  const std::string name_;
  const FolderEntry final_, part_, state_;  // relative to the folder held open for the run
  const DownloadSettings& settings_;
  const RetryPolicy& policy_;
  DownloadReporter& reporter_;
  const StopToken run_stop_;  // the whole run's; stop_ is this file's
  const FileId id_ = nextFileId();
  std::optional<StopToken::Work> open_;  // from prepare() until the file is closed: a stop waits for it

  TransferLoop* loop_ = nullptr;
  MediaHost* host_ = nullptr;  // the media host's count of this file, from begin() on
  std::shared_ptr<DiskWriter::Lane> lane_ = std::make_shared<DiskWriter::Lane>();
  std::vector<std::unique_ptr<Transfer>> transfers_;  // [0] is the file's own
  RegionOwner next_transfer_ = 1;
  FilePhase phase_ = FilePhase::probe;
  AskedBytes probe_;
  std::uint64_t final_size_ = 0;
  FileRegions regions_;
  bool skipped_ = false;
  bool kept_ = false;  // skipped as a final file of another size than the server's, the user's
  bool ranges_refused_ = false;  // the server answered a range wrongly: one stream from now on
  int changed_responses_ = 0;    // changes seen: whole responses to a range asked with If-Range
  int regions_started_ = 0;      // how often the ranges began: a change counts once in each
  int change_seen_in_ = -1;      // the start in which the last change was counted
  int faults_ = 0;
  double first_fault_at_ = 0;        // the first fault since the file last grew, on the loop's clock
  std::uint64_t held_at_fault_ = 0;  // the most the file held at a fault
  double last_fault_at_ = -1e9;      // when the last counted fault came, on the loop's clock
  RegionOwner last_fault_transfer_ = kNoOwner;
  std::string error_;
  std::optional<OutputFile> file_;
  double last_state_write_ = 0;
  double last_recruit_ = 0;
  double retry_after_until_ = 0;  // a refusal's Retry-After, for the next retry's wait
  int shown_connections_ = 1;
  bool stop_ = false;
  bool stopped_all_ = false;
  bool ended_ = false;
};

}  // namespace file_download
