// retry_policy.cpp: the retry rules as plain functions.
#include "download/retry_policy.h"

#include <algorithm>

#include <curl/curl.h>

std::chrono::milliseconds waitBefore(const RetryPolicy& policy, int attempt) {
  if (policy.waits.empty() || attempt < 2) return std::chrono::milliseconds(0);
  std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(attempt - 2), policy.waits.size() - 1);
  return policy.waits[index];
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
