// download_settings.h: what every transfer of a run reads (retry policy, stall time, connections per host, the run's rate cap, the proxy, the request headers), plain values made once from the options and passed down to each request.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/proxy.h"
#include "download/retry_policy.h"

struct DownloadSettings {
  RetryPolicy retry;
  std::chrono::milliseconds stall{30000};  // an attempt that receives nothing this long ends
  std::uint64_t least_bytes_per_stall = 4096;  // ... or fewer bytes than this over a stretch as long
  int connections = 0;  // --connections: a fixed total per media host; 0: adapt to the host
  std::uint64_t rate = 0;  // --limit-rate: bytes per second over every connection of the run; 0: no cap
  // The state beside a .part, and the flush of the .part it needs, come at most this often (and on
  // the way out): a flush waits for the disk, so one per piece would hold a fast line to its pace.
  std::chrono::milliseconds state_every{3000};
  // --force: a file already under its final name whose size differs from the server's is fetched
  // again over it; otherwise it is kept as the user left it, and said so.
  bool replace_changed = false;
  ProxyAddress proxy;  // --proxy; none: libcurl reads the usual proxy variables
  // What a logged-in browser sends with the media requests: --header lines ("Name: value"), the
  // user agent ("": coursedl's own name and version), the page the media belong to as Referer
  // ("": none), and --cookies (a Netscape cookies.txt; "": none) with its cookies as libcurl takes
  // them (cookieLine), read by the entry.
  std::vector<std::string> headers;
  std::string user_agent;
  std::string referer;
  std::string cookie_file;
  std::vector<std::string> cookie_lines;
};
