// retry_policy.cpp: the retry rules as plain functions.
#include "download/retry_policy.h"

#include <algorithm>

#include <curl/curl.h>

std::chrono::milliseconds waitBefore(const RetryPolicy& policy, int attempt) {
  if (policy.waits.empty() || attempt < 2) return std::chrono::milliseconds(0);
  std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(attempt - 2), policy.waits.size() - 1);
  return policy.waits[index];
}

bool triesAgain(const RetryPolicy& policy, int attempts, double first_fault, double next_at) {
  if (policy.max_attempts && attempts >= *policy.max_attempts) return false;
  return next_at - first_fault <= static_cast<double>(policy.budget.count());
}

bool isRetryableStatus(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

bool isRetryableCurlCode(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:  // often a passing DNS fault
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:  // the stall limit
    case CURLE_PARTIAL_FILE:        // body cut short
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

bool isHeadTooLargeCode(int code) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (code == CURLE_TOO_LARGE) return true;
#endif
  // Nothing else of a download allocates much: libcurl's memory runs out on a head only.
  return code == CURLE_OUT_OF_MEMORY;
}
