// download_settings.h: what every transfer of a run reads (retry policy, stall time, connections per host, the run's rate cap, the proxy), made once from the options and passed down to each request.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "download/rate_limit.h"
#include "download/retry_policy.h"

struct HttpRequest;
struct RequestEnd;
class RequestListener;

// Plays one request in place of libcurl: hears what is asked, tells the listener the answer as it
// comes, says how the request ended. Tests of the download rules use one; the program never does.
using RequestPlayer = std::function<RequestEnd(const HttpRequest& request, RequestListener& listener)>;

struct DownloadSettings {
  RetryPolicy retry;
  std::chrono::milliseconds stall{30000};  // an attempt that receives nothing this long ends
  int connections = 0;  // --connections: a fixed total per media host; 0: adapt to the host
  std::shared_ptr<RateLimiter> rate_limit;  // shared by every connection of the run; none: no cap
  // The state beside a .part, and the flush of the .part it needs, come at most this often (and on
  // the way out): a flush waits for the disk, so one per piece would hold a fast line to its pace.
  std::chrono::milliseconds state_every{3000};
  std::string proxy;  // --proxy, as normalProxyAddress writes it; "": libcurl reads the usual proxy variables
  RequestPlayer play_request;               // empty: each request goes out over libcurl
};
