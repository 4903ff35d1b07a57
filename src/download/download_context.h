// download_context.h: what each file's download is given by its run: the connections, the settings, the reporter, the stop, the run's rate cap and, in tests of the download rules, a player in place of libcurl.
#pragma once

#include "download/download_reporter.h"
#include "download/download_settings.h"
#include "download/http_request.h"
#include "download/stop_token.h"

class ConnectionBudget;
class RateLimiter;

struct DownloadContext {
  ConnectionBudget& connections;
  const DownloadSettings& settings;
  DownloadReporter& reporter;
  StopToken stop{};                             // the run's; a fresh one is never stopped
  RateLimiter* rate_limit = nullptr;            // the run's cap, shared by every connection; none: no cap
  const RequestPlayer* play_request = nullptr;  // none: each request goes out over libcurl
};
