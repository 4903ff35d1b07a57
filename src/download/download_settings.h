// download_settings.h: what every transfer of a run reads (retry policy, stall time, the run's rate cap, the proxy), made once from the options and passed down to each request.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "download/rate_limit.h"
#include "download/retry_policy.h"

struct DownloadSettings {
  RetryPolicy retry;
  std::chrono::milliseconds stall{30000};  // an attempt that receives nothing this long ends
  std::shared_ptr<RateLimiter> rate_limit;  // shared by every connection of the run; none: no cap
  std::string proxy;  // --proxy, as normalProxyAddress writes it; "": libcurl reads the usual proxy variables
};
