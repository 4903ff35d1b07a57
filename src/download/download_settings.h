// download_settings.h: what every transfer of a run reads (retry policy, stall time), made once from the options and passed down to each request.
#pragma once

#include <chrono>

#include "download/retry_policy.h"

struct DownloadSettings {
  RetryPolicy retry;
  std::chrono::milliseconds stall{30000};  // an attempt that receives nothing this long ends
};
