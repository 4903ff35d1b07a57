// proxied_request.h: the page's requests made by the session itself through a SOCKS5 proxy that
// wants a login (the browser never gives one to SOCKS5), with libcurl, and their answers as the
// page is to receive them.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/cookies_file.h"
#include "browser/devtools.h"
#include "common/proxy.h"

typedef void CURL;

// The answer to one request, or the fault that kept it from coming.
struct ProxiedAnswer {
  enum class Fault { none, proxy, site, timeout, other };
  Fault fault = Fault::none;
  std::string message;  // libcurl's words for the fault
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class ProxiedRequests {
 public:
  // cookies: the ones the browser was given, sent where they match; the answers' own are kept
  // for the next requests, as a browser keeps them.
  ProxiedRequests(const ProxyAddress& proxy, const std::vector<BrowserCookie>& cookies);
  ~ProxiedRequests();
  ProxiedRequests(const ProxiedRequests&) = delete;
  ProxiedRequests& operator=(const ProxiedRequests&) = delete;

  // Makes the request through the proxy, waiting at most limit for the whole answer; waiting is
  // called meanwhile, several times a second, so a slow page is still told while it loads.
  ProxiedAnswer make(const devtools::HeldRequest& request, std::chrono::seconds limit,
                     const std::function<void()>& waiting = {});

 private:
  ProxyAddress proxy_;
  CURL* handle_;  // one handle: its connections and cookies last from request to request
};

// The reason the page's request fails with (Fetch.failRequest's errorReason) for a fault.
const char* failReason(ProxiedAnswer::Fault fault);
