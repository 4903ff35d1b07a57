// connection_controller.cpp: the adding, holding and backing off of one host's connections.
#include "download/connection_controller.h"

#include <algorithm>

namespace {

// A new count runs this long before its rate is taken: its connections' first requests are on the way.
constexpr double kSettleSeconds = 0.2;
constexpr double kWindowSeconds = 0.4;
// A rate older than this says little about the host now.
constexpr double kRateFreshSeconds = 3.0;
// An added connection must bring at least this share of what one connection brought before:
// a per-connection cap gives nearly all of it, a full line next to nothing.
constexpr double kMarkedGain = 0.5;

}  // namespace

int ConnectionController::allowed(int files) const {
  if (fixed_ > 0) return std::max(files, ceiling_);
  return std::max(files, std::min(ceiling_, files + extra_));
}

ConnectionDecision ConnectionController::observe(double now, std::uint64_t bytes, int open, int files) {
  const ConnectionDecision hold{ConnectionDecision::Kind::hold, allowed(files), 0};
  if (fixed_ > 0) return hold;
  if (open != window_open_ || bytes < window_bytes_) {
    window_open_ = open;
    window_start_ = now;
    window_bytes_ = bytes;
    measuring_ = false;
    return hold;
  }
  if (!measuring_) {
    if (now - window_start_ < kSettleSeconds) return hold;
    measuring_ = true;
    window_start_ = now;
    window_bytes_ = bytes;
    return hold;
  }
  if (now - window_start_ < kWindowSeconds) return hold;
  const double rate = static_cast<double>(bytes - window_bytes_) / (now - window_start_);
  window_start_ = now;
  window_bytes_ = bytes;
  const auto before = rates_.find(added_from_);
  const bool judged_add = added_from_ > 0 && open > added_from_;
  rates_[open] = {rate, now};
  if (open <= 0 || adding_stopped_ || now < quiet_until_) return hold;

  if (judged_add) {
    // What each connection added brought, against what one brought before them.
    if (before != rates_.end() && now - before->second.at < kRateFreshSeconds) {
      const int added = open - added_from_;
      const double per_connection = before->second.bytes_per_second / added_from_;
      const double per_added = (rate - before->second.bytes_per_second) / added;
      if (per_added < kMarkedGain * per_connection) {
        // A step of several went past the line: back, and on one at a time. A single one
        // that brings nothing ends the adding.
        adding_stopped_ = added == 1 || one_at_a_time_;
        one_at_a_time_ = true;
        next_step_ = 1;
        extra_ = std::max(0, added_from_ - files);
        added_from_ = 0;
        return {ConnectionDecision::Kind::back_off, allowed(files), now};
      }
      // A marked gain: twice the step next time, so a capped host reaches its line in a few.
      next_step_ = one_at_a_time_ ? 1 : added * 2;
    }
    added_from_ = 0;
  }
  // Only a host that uses all it may have can show what more would bring.
  if (open < allowed(files) || open >= ceiling_) return hold;
  extra_ = std::min(ceiling_, open + next_step_) - files;
  added_from_ = open;
  return {ConnectionDecision::Kind::add, allowed(files), 0};
}

ConnectionDecision ConnectionController::refused(double now, int others, double retry_after) {
  quiet_until_ = std::max(quiet_until_, now + std::max(retry_after, 0.0));
  ceiling_ = std::clamp(others, 1, ceiling_);
  extra_ = std::min(extra_, ceiling_);
  added_from_ = 0;
  return {ConnectionDecision::Kind::back_off, ceiling_, quiet_until_};
}
