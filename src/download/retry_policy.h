// retry_policy.h: how often and after what waits a download is tried again, and which faults are worth it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct RetryPolicy {
  int max_attempts = 5;  // per file, the first one included
  // The wait before the second, third, ... attempt; the last one repeats.
  std::vector<std::chrono::milliseconds> waits = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                  std::chrono::seconds(4), std::chrono::seconds(8)};
};

// The wait before attempt number `attempt` (2 for the first retry).
std::chrono::milliseconds waitBefore(const RetryPolicy& policy, int attempt);

// Whether an HTTP status is worth another attempt: 408, 429 and 5xx.
bool isRetryableStatus(long status);

// Whether a libcurl result is a network fault worth another attempt (connect, reset, cut short, stall).
bool isRetryableCurlCode(int code);
