// file_transfers.cpp: one file's connections on the transfer loop: what each asks next, what the
// end of its request does, the helpers it recruits and sends away, its faults and their waits.
#include "download/file_download_internal.h"

#include <algorithm>

#include "common/format_float.h"
#include "common/messages.h"
#include "download/host_registry.h"
#include "download/range_plan.h"
#include "download/transfer_loop.h"

namespace file_download {

void FileDownload::begin(TransferLoop& loop) {
  loop_ = &loop;
  host_ = &loop.hosts().visit(url_);
  Transfer& own = *transfers_.emplace_back(std::make_unique<Transfer>(*this, next_transfer_++, true));
  if (!loop.hosts().roomFor(*host_)) {
    // The server may count transfers: a helper over the allowance ends before this file's first request.
    own.state = Transfer::State::waiting;
    own.waits_for_room = true;
    own.wake_at = loop.now() + kRoomWaitSeconds;
    return;
  }
  next(own);
}

bool FileDownload::othersWorking(const Transfer& transfer) const {
  return std::any_of(transfers_.begin(), transfers_.end(), [&](const std::unique_ptr<Transfer>& t) {
    return t.get() != &transfer && t->state != Transfer::State::gone;
  });
}

// Gives the transfer its next request and sends it, or lets it rest, leave or end the file.
void FileDownload::next(Transfer& transfer) {
  const double now = loop_->now();
  const bool others = othersWorking(transfer);
  // A connection that gave its range back, or was cut at a split, waits while others work.
  const bool resting = transfer.own && (transfer.resting || now < transfer.rest_until) && others;
  bool work = false;
  if (!resting) {
    try {
      work = takeWork(transfer);
    } catch (const std::exception& e) {
      // The .part could not be emptied for a start over: the file cannot go on.
      if (error_.empty()) error_ = shown_ + ": " + e.what();
      stop_ = true;
    }
  }
  if (work) {
    transfer.state = Transfer::State::running;
    loop_->send(transfer);
    return;
  }
  if (!transfer.own) return leave(transfer);
  // The file's own connection stays while helpers work: one may give its range back.
  if (others) {
    transfer.state = Transfer::State::idle;
    return;
  }
  transfer.state = Transfer::State::gone;
  endIfDone();
}

bool FileDownload::takeWork(Transfer& transfer) {
  if (stopping() || phase_ == FilePhase::finished) return false;
  HttpRequest request;
  request.url = url_;
  if (!transfer.own && loop_->hosts().helperShouldLeave(*host_)) return false;
  if (phase_ != FilePhase::ranges) {
    if (!transfer.own) return false;
    request.head = phase_ == FilePhase::check_final_head;
    if (!request.head) request.asked = probe_;
    transfer.newRequest(request, loop_->now());
    return true;
  }
  if (ranges_refused_ && !regions_.whole()) {
    // The rest cannot be asked for by range: once the others are done, the whole file again.
    if (!transfer.own || othersWorking(transfer)) return false;
    startAfresh();
    request.asked = probe_;
    transfer.newRequest(request, loop_->now());
    return true;
  }
  auto taken = regions_.takeOpen(transfer.id);
  // Help the range with the most bytes another connection can take over.
  if (!taken) taken = regions_.cutForHelper(transfer.id, [this](const PartState&) { writeStateIfDue(); });
  if (!taken) return false;
  transfer.newRequest(request, loop_->now());
  ask(transfer, *taken);
  if (transfer.http.asked.ranged) transfer.http.if_range = regions_.identity().validator();
  return true;
}

void FileDownload::ask(Transfer& transfer, const RegionAsk& ask) {
  transfer.region = ask.index;
  transfer.request_end = ask.request_end;
  transfer.http.asked = ask.asked;
}

RequestResult FileDownload::resultOf(Transfer& transfer, const RequestEnd& end) {
  if (!transfer.file_error.empty()) return {Outcome::fail, transfer.file_error};
  if (transfer.stopped) return *transfer.stopped;
  // A helper's connection refused or reset before any answer: the host has enough of them.
  if (!transfer.own && !transfer.judged && end.kind == RequestEnd::Kind::fault && end.retryable) {
    refusedBy(transfer, 0);
    return {Outcome::refused, end.message};
  }
  if (end.kind == RequestEnd::Kind::stalled) {
    if (!end.message.empty()) return {Outcome::retry, end.message};
    const auto stall = settings_.stall.count();
    return {Outcome::retry,
            bilingual("连接停滞", "no data for " +
                                      (stall % 1000 == 0 ? std::to_string(stall / 1000) : formatFloat(stall / 1000.0)) +
                                      " s")};
  }
  if (end.kind == RequestEnd::Kind::stopped) return {Outcome::given_back, "interrupted"};
  if (end.kind != RequestEnd::Kind::completed) {
    if (end.retryable) return {Outcome::retry, end.message};
    return {Outcome::fail, bilingual("下载出错", "download failed") + ": " + end.message};
  }
  if (transfer.region && regions_.cutShort(*transfer.region, transfer.request_end))
    return {Outcome::retry, bilingual("回答的数据不完整", "body cut short")};
  return {Outcome::done, ""};
}

void FileDownload::requestEnded(LoopTransfer& ended, const RequestEnd& end) {
  auto& transfer = static_cast<Transfer&>(ended);
  endRequest(transfer);
  apply(transfer, resultOf(transfer, end));
  wakeOwn();
}

// What the end of a request does to its connection, decided by decideEnd: the one place it is applied.
void FileDownload::apply(Transfer& transfer, const RequestResult& result) {
  transfer.state = Transfer::State::idle;
  const EndDecision decision = decideEnd(result.outcome, transfer.own, transfer.cut_connection, loop_->now());
  if (decision.no_request_before) transfer.rest_until = *decision.no_request_before;
  switch (decision.step) {
    case NextStep::leave:
      return leave(transfer);
    case NextStep::rest:
      transfer.resting = true;  // the others finish first; then this one decides alone
      return next(transfer);
    case NextStep::ask:
      return next(transfer);
    case NextStep::wait_retry:
      countFault(result.reason, transfer.id);
      if (stopping()) return next(transfer);
      transfer.state = Transfer::State::waiting;
      transfer.wake_at = loop_->now() + retryWait();
      return;
    case NextStep::fail:
      fail(shown_ + ": " + result.reason);
      return next(transfer);
  }
}

void FileDownload::fail(const std::string& reason) {
  if (error_.empty()) error_ = reason;
  stop_ = true;
  stopAll();
}

void FileDownload::leave(Transfer& transfer) {
  transfer.state = Transfer::State::gone;
  loop_->release(transfer);
  loop_->hosts().helperGone(*host_, transfer.refused);
  showConnections();
}

void FileDownload::wakeOwn() {
  if (ended_ || transfers_.empty()) return;
  Transfer& own = *transfers_.front();
  if (own.state == Transfer::State::idle && !othersWorking(own)) next(own);
}

void FileDownload::stopAll() {
  if (stopped_all_) return;
  stopped_all_ = true;
  for (std::size_t i = 0; i < transfers_.size(); ++i) {
    Transfer& t = *transfers_[i];
    if (t.state == Transfer::State::running)
      loop_->cancel(t, RequestEnd::Kind::stopped, "interrupted");
  }
  for (std::size_t i = 0; i < transfers_.size(); ++i) {
    Transfer& t = *transfers_[i];
    if (t.state == Transfer::State::waiting) next(t);
  }
  wakeOwn();
}

void FileDownload::endIfDone() {
  if (ended_ || !std::all_of(transfers_.begin(), transfers_.end(), [](const std::unique_ptr<Transfer>& t) {
        return t->state == Transfer::State::gone;
      }))
    return;
  ended_ = true;
  loop_->release(*transfers_.front());
  loop_->hosts().leave(*host_);
}

void FileDownload::tick(double now) {
  if (ended_) return;
  if (!stop_) {
    const std::string disk_error = loop_->disk().errorOf(lane_);
    if (!disk_error.empty()) fail(disk_error);
  }
  if (stopping()) stopAll();
  for (std::size_t i = 0; i < transfers_.size() && !ended_; ++i) checkTransfer(*transfers_[i], now);
  if (!ended_ && !stopping() && phase_ == FilePhase::ranges && now - last_recruit_ > kRecruitEverySeconds) {
    last_recruit_ = now;
    recruit(now);
  }
  // Helpers that left are forgotten; the file's own stays first.
  if (!ended_)
    transfers_.erase(std::remove_if(transfers_.begin() + 1, transfers_.end(),
                                    [](const std::unique_ptr<Transfer>& t) { return t->state == Transfer::State::gone; }),
                     transfers_.end());
}

void FileDownload::checkTransfer(Transfer& t, double now) {
  switch (t.state) {
    case Transfer::State::gone:
      return;
    case Transfer::State::idle:
      if (t.own && !t.resting && now >= t.rest_until) next(t);
      return;
    case Transfer::State::waiting:
      if (t.waits_for_room && now < t.wake_at && !stopping() && !loop_->hosts().roomFor(*host_)) return;
      if (!t.waits_for_room && now < t.wake_at && !stopping()) return;
      t.waits_for_room = false;
      return next(t);
    case Transfer::State::running:
      break;
  }
  if (!loop_->running(t)) return;
  const TransferProgress progress = loop_->progress(t);
  if (const double until = progress.paused_until) {
    if (now < until) return;
    // Time paused under the run's cap is not the server's slowness.
    t.window_start = now;
    t.window_bytes = progress.body_bytes;
    if (!loop_->resume(t) && loop_->running(t))
      loop_->cancel(t, RequestEnd::Kind::fault, "Failure writing output to destination");
    return;
  }
  const double stall = settings_.stall.count() / 1000.0;
  if (now - progress.last_bytes_at > stall) {
    return loop_->cancel(t, RequestEnd::Kind::stalled, "");
  }
  // A server that drips a few bytes now and then is as stalled as a silent one.
  if (now - t.window_start >= stall) {
    const std::uint64_t brought = progress.body_bytes - t.window_bytes;
    t.window_start = now;
    t.window_bytes = progress.body_bytes;
    if (brought < settings_.least_bytes_per_stall)
      return loop_->cancel(t, RequestEnd::Kind::stalled,
                           bilingual("速度过低", "fewer than " + std::to_string(settings_.least_bytes_per_stall) +
                                                     " bytes in " + formatFloat(stall) + " s"));
  }
  if (!t.own && t.judged && now >= t.next_leave_check) {
    t.next_leave_check = now + kLeaveCheckSeconds;
    if (loop_->hosts().helperShouldLeave(*host_)) {
      t.stopped = RequestResult{Outcome::given_back, ""};
      loop_->cancel(t, RequestEnd::Kind::stopped, "");
    }
  }
}

void FileDownload::recruit(double now) {
  if (!regions_.rangesOk() || transfers_.front()->state == Transfer::State::gone) return;
  // Pieces of one version only: without a validator a range could come from another version of
  // the same length, and nothing would tell.
  if (regions_.identity().validator().empty()) return;
  // On a host whose connections are capped each, a smaller file gains from helpers too; any
  // file may carry the first probe.
  if (*regions_.total() < kSplitThreshold && !loop_->hosts().worthSplitting(*host_)) return;
  int granted = 0;
  while (loop_->hosts().tryHelper(*host_, now)) ++granted;
  if (granted == 0) return;
  const int open = std::clamp(regions_.shareForHelpers(granted, [this](const PartState&) { writeStateIfDue(); }), 0, granted);
  for (int i = open; i < granted; ++i) loop_->hosts().helperGone(*host_, false);
  for (int i = 0; i < open; ++i) {
    Transfer& helper = *transfers_.emplace_back(std::make_unique<Transfer>(*this, next_transfer_++, false));
    helper.next_leave_check = now + kLeaveCheckSeconds;
    next(helper);
  }
  showConnections();
}

void FileDownload::showConnections() {
  const int active = static_cast<int>(std::count_if(transfers_.begin(), transfers_.end(), [](const std::unique_ptr<Transfer>& t) {
    return t->state != Transfer::State::gone;
  }));
  if (active == shown_connections_ || active < 1) return;
  shown_connections_ = active;
  reporter_.fileConnections(id_, active);
}

}  // namespace file_download
