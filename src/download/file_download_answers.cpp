// file_download_answers.cpp: what an answer does to one file: its verdict's step, the body written through a buffer.
#include "download/file_download_internal.h"

#include <stdexcept>

#include "download/progress_meter.h"
#include "messages.h"
#include "platform/output_file.h"

namespace file_download {

std::optional<RequestResult> FileDownload::judge(Request& request, const AnswerHead& head, bool accepts_ranges) {
  std::lock_guard<std::mutex> lock(mutex_);
  request.answered = head.identity;
  return onAnswer(request, judgeAnswer(request.http.asked, head, regions_.total(), regions_.identity()),
                  accepts_ranges);
}

void FileDownload::startRegions(Request& request, std::uint64_t total, std::uint64_t from, bool accepts_ranges) {
  request.region = regions_.start(total, from, accepts_ranges && !ranges_refused_, request.answered);
  request.request_end = total;
  request.buffer_offset = from;
  // Every .part has its state from its first byte on: what file it holds, and how much.
  writeState();
  reporter_.fileStarted(id_, name_, total, from);
}

std::optional<RequestResult> FileDownload::onAnswer(Request& request, const Judgement& judgement,
                                                    bool accepts_ranges) {
  const FileTransition next =
      nextFileStep(phase_, judgement.verdict, judgement.total == final_size_, active_ > 1);
  if (next.ranges_refused) {
    regions_.refuseRanges(*request.region);
    // A whole answer to a range with a validator says the file changed, not that ranges fail. It
    // costs an attempt; a second says the validator changes with every answer (several back-ends),
    // and the file goes on as one stream, which needs none.
    const bool changed = judgement.verdict == Verdict::take_from_zero && !request.http.if_range.empty();
    if (changed) {
      std::string reason = identityMismatch(regions_.identity(), request.answered);
      if (reason.empty()) reason = bilingual("文件已变", "the file changed");
      if (!countFaultLocked(reason)) return RequestResult{Outcome::fail, reason};
    }
    if (!changed || ++changed_answers_ >= 2) ranges_refused_ = true;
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
      startRegions(request, judgement.total, 0, accepts_ranges);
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
      startAfresh();
      // A wrong range is no passing fault: the file goes on as one stream at once.
      if (next.ranges_refused) return RequestResult{Outcome::again, ""};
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

void FileDownload::flushBuffer(Request& request) {
  if (request.buffer.empty()) return;
  if (!request.written_back_to || *request.written_back_to > request.buffer_offset)
    request.written_back_to = request.buffer_offset;
  file_->writeAt(request.buffer.data(), request.buffer.size(), request.buffer_offset);
  request.buffer_offset += request.buffer.size();
  request.buffer.clear();
  if (request.buffer_offset - *request.written_back_to >= kWriteBackEvery) {
    file_->startWriteBack(*request.written_back_to, request.buffer_offset - *request.written_back_to);
    request.written_back_to = request.buffer_offset;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  regions_.flushedTo(*request.region, request.buffer_offset);
  writeStateIfDue();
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
    writeStateIfDue();
  } catch (const std::exception& e) {
    if (request.file_error.empty()) request.file_error = e.what();
  }
}

}  // namespace file_download
