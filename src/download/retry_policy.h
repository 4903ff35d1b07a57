// retry_policy.h: how long and after what waits a download is tried again, and which faults are worth it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct RetryPolicy {
  // Attempts per file, the first one included, when the user caps them (--retries); without a cap
  // the budget alone ends a file's retries.
  std::optional<int> max_attempts;
  // How long a file's faults are waited out, from the first one after which it did not grow: an
  // outage of a few minutes (a server restarted, a line that drops for a minute) is outlived, a
  // dead server is given up in five.
  std::chrono::seconds budget = std::chrono::minutes(5);
  // The wait before the second, third, ... attempt; the last one repeats. Doubling to a ceiling of
  // half a minute: quick after a blip, and at most 30 s lost after the server is back.
  std::vector<std::chrono::milliseconds> waits = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                  std::chrono::seconds(4), std::chrono::seconds(8),
                                                  std::chrono::seconds(16), std::chrono::seconds(30)};
};

// The wait before attempt number `attempt` (2 for the first retry).
std::chrono::milliseconds waitBefore(const RetryPolicy& policy, int attempt);

// Whether a file whose faults began at `first_fault` (seconds) and that has had `attempts`
// attempts should make another one at `next_at`.
bool triesAgain(const RetryPolicy& policy, int attempts, double first_fault, double next_at);

// Whether an HTTP status is worth another attempt: 408, 429 and 5xx.
bool isRetryableStatus(long status);

// Whether a libcurl result is a network fault worth another attempt (connect, reset, cut short, stall).
bool isRetryableCurlCode(int code);

// Whether a libcurl result says the answer's head could not be held: a header line or a head over
// libcurl's limits (reported as "out of memory" before libcurl 8.6, "too large" since).
bool isHeadTooLargeCode(int code);
