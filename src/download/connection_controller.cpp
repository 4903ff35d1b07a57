// connection_controller.cpp: the adding, holding and backing off of one host's connections.
#include "download/connection_controller.h"

#include <algorithm>

namespace {

// An add's new connections make their first requests for this long before the rate is taken again.
constexpr double kSettleSeconds = 0.15;
// One measurement of the host's rate.
constexpr double kWindowSeconds = 0.3;
// An add is judged on a window where the host had at least this many connections more on average;
// files ending meanwhile may leave it less, and after a few such windows the add is left unjudged.
constexpr double kLeastJudgedRise = 0.5;
constexpr int kMostJudgeWindows = 4;
// After an add that brought nothing, the next probe waits this long, then twice as long each time
// up to the longest: a full line sees a probe now and then, and a window that noise misled is
// not final. A file of the host ending frees its share of the line: the host is probed again.
constexpr double kFirstPauseAfterLoss = 2;
constexpr double kLongestPauseAfterLoss = 30;
// The host is heard about five times a second; a longer gap means the caller's thread was held
// up (a busy machine), so the bytes of that stretch say more of the machine than of the line.
constexpr double kLateGapSeconds = 0.35;
// An add is given up only after this many windows in a row that showed no gain: one window may
// meet a new connection's slow start or a moment of the server's.
constexpr int kLossWindows = 2;
// Files of the host ending with none beginning for this long are the last ones: their ranges may
// go to the connections the host held at once. While files still begin, each keeps its own.
constexpr double kLastFilesAfterSeconds = 2;
// An added connection must bring at least this share of what one connection brought before:
// a per-connection cap gives nearly all of it, a full line next to nothing.
constexpr double kMarkedGain = 0.5;

}  // namespace

int ConnectionController::allowed(int files) const {
  if (fixed_ > 0) return std::max(files, ceiling_);
  // Until an add stays, each file has its own; after, the host keeps the total it reached as
  // files end and begin, since its rate is what each connection brings. Either way, the last
  // files may have the connections the host held at once: their ranges go to them.
  const bool last_files = last_now_ - last_file_began_ >= kLastFilesAfterSeconds;
  return std::max(files, std::min(ceiling_, std::max(total_, last_files ? most_files_ : 0)));
}

void ConnectionController::judgeAdd(const Window& after, int files, ConnectionDecision& decision) {
  const double rise = after.connections - before_.connections;
  if (rise < kLeastJudgedRise) {
    if (++judge_windows_ >= kMostJudgeWindows) judging_ = false;
    return;
  }
  const double per_connection = before_.bytes_per_second / before_.connections;
  const double per_added = (after.bytes_per_second - before_.bytes_per_second) / rise;
  const int added = std::max(1, static_cast<int>(after.connections + 0.5) - added_from_);
  if (per_added < kMarkedGain * per_connection) {
    // A late window condemns nothing: the load that held the caller up slowed the transfers too.
    // Left unjudged after a few, the add stays: a connection too many costs less than a line
    // left idle.
    if (after.late) {
      if (++judge_windows_ >= kMostJudgeWindows) judging_ = false;
      return;
    }
    if (++loss_windows_ < kLossWindows) return;
  }
  judging_ = false;
  if (per_added < kMarkedGain * per_connection) {
    // A step of several went past the line: back, and on one at a time. A single one that
    // brings nothing ends the adding for a while; if a later probe gains, the count doubles
    // again unless a line was found before.
    if (added == 1 || one_at_a_time_) {
      pause_after_loss_ =
          pause_after_loss_ > 0 ? std::min(2 * pause_after_loss_, kLongestPauseAfterLoss) : kFirstPauseAfterLoss;
      adding_again_at_ = last_now_ + pause_after_loss_;
      files_at_loss_ = files;
      lost_at_ = last_now_;
    }
    if (added > 1) one_at_a_time_ = true;
    next_step_ = 1;
    total_ = total_before_;
    settle_until_ = last_now_ + kSettleSeconds;  // the extra ones leave first
    decision = {ConnectionDecision::Kind::back_off, allowed(files), 0};
    return;
  }
  // A marked gain: the count at least doubles next, so a capped host reaches its line in a few steps.
  next_step_ = one_at_a_time_ ? 1 : std::max(2 * added, added_from_ + added);
}

ConnectionDecision ConnectionController::observe(double now, std::uint64_t bytes, int open, int files) {
  if (fixed_ > 0) return {ConnectionDecision::Kind::hold, allowed(files), 0};
  // Each file's own connection has worked beside the others: the host has held that many.
  most_files_ = std::max(most_files_, files);
  if (files > last_files_) last_file_began_ = now;
  last_files_ = files;
  ConnectionDecision decision{ConnectionDecision::Kind::hold, allowed(files), 0};
  if (files < files_at_loss_) {
    // A file ended: its share of the line is free, and what an add brings may have changed.
    // Files ending one after another on a full line still see a probe only now and then.
    adding_again_at_ = std::min(adding_again_at_, std::max(now, lost_at_ + kFirstPauseAfterLoss));
    files_at_loss_ = 0;
  }
  if (last_now_ < 0 || bytes < window_bytes_ || now < settle_until_) {
    // The first word from the host, or a change of count still under way: measure from here.
    last_now_ = window_start_ = now;
    last_open_ = open;
    window_bytes_ = bytes;
    window_connection_seconds_ = 0;
    window_late_ = false;
    return decision;
  }
  window_late_ = window_late_ || now - last_now_ > kLateGapSeconds;
  window_connection_seconds_ += last_open_ * std::max(0.0, now - last_now_);
  last_now_ = now;
  last_open_ = open;
  const double seconds = now - window_start_;
  if (seconds < kWindowSeconds) return decision;
  const Window window{static_cast<double>(bytes - window_bytes_) / seconds, window_connection_seconds_ / seconds,
                      window_late_};
  window_start_ = now;
  window_bytes_ = bytes;
  window_connection_seconds_ = 0;
  window_late_ = false;
  if (window.connections <= 0) return decision;

  if (judging_) {
    judgeAdd(window, files, decision);
    if (decision.kind == ConnectionDecision::Kind::back_off) return decision;
  }
  // A late window is no measure to judge an add against: its rate is the machine's.
  if (judging_ || window.late || now < adding_again_at_ || now < quiet_until_) return decision;
  // Only a host that uses all it may have can show what more would bring.
  // Helpers over the allowance are on their way out: the add counts from the allowance.
  const int base = allowed(files);
  if (open < base || base >= ceiling_) return decision;
  total_before_ = total_;
  total_ = std::min(ceiling_, base + next_step_);
  added_from_ = base;
  before_ = window;
  judging_ = true;
  judge_windows_ = 0;
  loss_windows_ = 0;
  settle_until_ = now + kSettleSeconds;
  return {ConnectionDecision::Kind::add, allowed(files), 0};
}

ConnectionDecision ConnectionController::refused(double now, int others, double retry_after) {
  quiet_until_ = std::max(quiet_until_, now + std::max(retry_after, 0.0));
  ceiling_ = std::clamp(others, 1, ceiling_);
  total_ = std::min(total_, ceiling_);
  judging_ = false;
  return {ConnectionDecision::Kind::back_off, ceiling_, quiet_until_};
}
