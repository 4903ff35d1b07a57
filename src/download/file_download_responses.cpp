// file_download_responses.cpp: what a response does to one file: its verdict's step, the body
// written through a buffer at the offsets its range owns.
#include "download/file_download_internal.h"

#include <stdexcept>

#include "common/messages.h"
#include "download/host_registry.h"
#include "download/progress_meter.h"
#include "download/transfer_loop.h"
#include "platform/output_file.h"

namespace file_download {

std::optional<RequestResult> FileDownload::judge(Transfer& transfer, const ResponseHead& head, bool accepts_ranges) {
  transfer.answered = head.identity;
  return onResponse(transfer, judgeResponse(transfer.http.asked, head, regions_.total(), regions_.identity()),
                    accepts_ranges);
}

void FileDownload::startRegions(Transfer& transfer, std::uint64_t total, std::uint64_t from, bool accepts_ranges) {
  ++regions_started_;
  transfer.region = regions_.start(total, from, accepts_ranges && !ranges_refused_, transfer.answered, transfer.id);
  transfer.request_end = total;
  transfer.buffer_offset = from;
  // Every .part has its state from its first byte on: what file it holds, and how much.
  writeState();
  reporter_.fileStarted(id_, name_, total, from);
}

std::optional<RequestResult> FileDownload::onResponse(Transfer& transfer, const Judgement& judgement,
                                                      bool accepts_ranges) {
  const FileTransition next =
      nextFileStep(phase_, judgement.verdict, judgement.total == final_size_, othersWorking(transfer),
                   settings_.replace_changed);
  if (next.ranges_refused) {
    regions_.refuseRanges(*transfer.region);
    // A whole response to a range with a validator, from another version, says the file changed,
    // not that ranges fail. The change costs the file one attempt however many of its connections
    // hear it; a second change says the validator changes with every response (several
    // back-ends), and the file goes on as one stream, which needs none. A whole response from the
    // same version only says the server ignored the range: one stream at once, no fault.
    const std::string changed = judgement.verdict == Verdict::take_from_zero && !transfer.http.if_range.empty()
                                    ? identityMismatch(regions_.identity(), transfer.answered)
                                    : std::string();
    if (!changed.empty() && change_seen_in_ != regions_started_) {
      change_seen_in_ = regions_started_;
      if (!countFaultNow(changed)) return RequestResult{Outcome::fail, changed};
      if (++changed_responses_ >= 2) ranges_refused_ = true;
    }
    if (changed.empty()) ranges_refused_ = true;
  }
  phase_ = next.next;
  switch (next.step) {
    case FileStep::retry:
      return RequestResult{Outcome::retry, judgement.reason};
    case FileStep::fail:
      return RequestResult{Outcome::fail, judgement.reason};
    case FileStep::skip:
      skipped_ = true;
      return RequestResult{Outcome::done, ""};
    case FileStep::keep:
      skipped_ = kept_ = true;
      return RequestResult{Outcome::done, ""};
    case FileStep::ask_head:
      return RequestResult{Outcome::again, ""};
    case FileStep::ask_whole:
      probe_ = {};
      return RequestResult{Outcome::again, ""};
    case FileStep::take:
      makeRoom(judgement.total);
      startRegions(transfer, judgement.total, transfer.http.asked.from,
                   accepts_ranges || transfer.http.asked.ranged);
      return std::nullopt;
    case FileStep::take_range:
      transfer.buffer_offset = regions_.at(*transfer.region).received;
      return std::nullopt;
    case FileStep::take_from_zero:
      dropAll();
      makeRoom(judgement.total);
      startRegions(transfer, judgement.total, 0, accepts_ranges);
      return std::nullopt;
    case FileStep::take_into_new_part:
      file_.reset();
      makeRoom(judgement.total);
      startRegions(transfer, judgement.total, 0, accepts_ranges);
      return std::nullopt;
    case FileStep::already_whole:
      regions_.start(judgement.total, judgement.total, false, {}, kNoOwner);
      return RequestResult{Outcome::done, ""};
    case FileStep::give_back:
      return RequestResult{Outcome::given_back, ""};
    case FileStep::start_over:
      startAfresh();
      // A wrong range is no passing fault: the file goes on as one stream at once.
      if (next.ranges_refused) return RequestResult{Outcome::again, ""};
      return RequestResult{Outcome::start_over, judgement.reason};
  }
  return RequestResult{Outcome::fail, judgement.reason};
}

bool FileDownload::receive(Transfer& transfer, const char* data, std::size_t size) {
  try {
    if (stop_ || !transfer.region) return false;
    const std::size_t take = regions_.accept(*transfer.region, transfer.id, size);
    if (transfer.buffer.size() + take > kWriteBufferSize) flushBuffer(transfer);
    if (transfer.buffer.capacity() < kWriteBufferSize) transfer.buffer.reserve(kWriteBufferSize);
    transfer.buffer.insert(transfer.buffer.end(), data, data + take);
    host_->bytes += size;
    reporter_.fileProgress(id_, take);
    if (take < size) {
      // The rest of this range went to another connection.
      transfer.stopped = RequestResult{Outcome::done, ""};
      transfer.cut_connection = true;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    transfer.file_error = e.what();
    return false;
  }
}

void FileDownload::flushBuffer(Transfer& transfer) {
  if (transfer.buffer.empty()) return;
  // Bytes of a range that is not this connection's any more are not written: another owns them.
  if (!transfer.region || !regions_.owns(*transfer.region, transfer.id)) {
    transfer.buffer.clear();
    return;
  }
  if (!transfer.written_back_to || *transfer.written_back_to > transfer.buffer_offset)
    transfer.written_back_to = transfer.buffer_offset;
  // Into the page cache: the disk's own pace is the disk thread's to wait for.
  file_->writeAt(transfer.buffer.data(), transfer.buffer.size(), transfer.buffer_offset);
  transfer.buffer_offset += transfer.buffer.size();
  transfer.buffer.clear();
  if (transfer.buffer_offset - *transfer.written_back_to >= kWriteBackEvery) {
    OutputFile* file = &*file_;
    const std::uint64_t from = *transfer.written_back_to, size = transfer.buffer_offset - from;
    loop_->disk().post(lane_, [file, from, size] { file->startWriteBack(from, size); });
    transfer.written_back_to = transfer.buffer_offset;
  }
  regions_.flushedTo(*transfer.region, transfer.buffer_offset);
  writeStateIfDue();
}

void FileDownload::endRequest(Transfer& transfer) {
  try {
    flushBuffer(transfer);
  } catch (const std::exception& e) {
    if (transfer.file_error.empty()) transfer.file_error = e.what();
  }
  // Whatever was not written is asked for again.
  if (!transfer.region || !regions_.release(*transfer.region, transfer.id)) return;
  writeStateIfDue();
}

}  // namespace file_download
