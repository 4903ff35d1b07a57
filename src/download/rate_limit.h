// rate_limit.h: the cap on the bytes per second of a whole run, one bucket that every connection draws from, and the text of a rate ("2M").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "download/monotonic_clock.h"

// Every connection of the run tells it what it has received and pauses the time it returns,
// so the sum over all connections keeps to the rate, however many there are. The transfer loop's
// alone: it is not locked.
class RateLimiter {
 public:
  // bytes_per_second at least 1; clock gives seconds (a steady clock, or a fake one in tests).
  explicit RateLimiter(std::uint64_t bytes_per_second, std::function<double()> clock = monotonicSeconds)
      : rate_(static_cast<double>(bytes_per_second)), clock_(std::move(clock)) {}

  // Records bytes received now; returns the seconds the receiver waits before it takes more.
  double take(std::uint64_t bytes);

 private:
  const double rate_;
  std::function<double()> clock_;
  bool started_ = false;
  double next_free_ = 0;  // when the bytes taken so far have been paid for at the rate
};

// "2M", "512K", "1.5m", "100000": bytes per second, K = 1024, M = 1024 * 1024. 0 is no cap.
// Anything else throws.
std::uint64_t parseRate(const std::string& text);
