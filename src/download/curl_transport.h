// curl_transport.h: the transport over libcurl's multi interface: pooled easy handles, their
// connections kept open in the multi handle's cache, redirects followed hop by hop (the user's headers kept to
// the first host), the cookies shared, and a request
// that a kept-alive connection failed sent once more on a new one.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "download/handle_pool.h"
#include "download/http_exchange.h"
#include "download/transport.h"

typedef void CURLM;

class RateLimiter;

class CurlTransport : public Transport {
 public:
  // kept_connections: the multi handle's cache of open connections; rate_limit: the run's cap
  // (nullptr: none), paced in the exchanges' callbacks; cookie_lines: the run's cookies, handed to
  // libcurl once, into the handles' share.
  CurlTransport(int kept_connections, RateLimiter* rate_limit, const std::vector<std::string>& cookie_lines = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  bool start(LoopTransfer& transfer, bool fresh) override;
  RequestEnd cancel(LoopTransfer& transfer, RequestEnd::Kind kind, const std::string& message) override;
  void release(LoopTransfer& transfer) override;
  bool running(const LoopTransfer& transfer) const override;
  TransferProgress progress(const LoopTransfer& transfer) const override;
  bool resume(LoopTransfer& transfer) override;
  void poll(int wait_ms, std::vector<EndedRequest>& ended) override;
  void wake() override;

 private:
  // One transfer's handle, kept from request to request, and its exchange with libcurl.
  struct Slot {
    LoopTransfer* transfer = nullptr;
    CURL* handle = nullptr;
    HttpExchange exchange;
    bool in_multi = false;
    int hops = 0;
    std::string first_url;  // the request's own address, before its first redirect
    bool fresh_tried = false;
  };
  Slot* slotOf(const LoopTransfer& transfer) const;
  bool send(Slot& slot, bool fresh);
  void readDone(std::vector<EndedRequest>& ended);

  RateLimiter* const rate_limit_;
  HandlePool handles_;
  CURLM* multi_ = nullptr;
  std::unordered_map<const LoopTransfer*, std::unique_ptr<Slot>> slots_;
};
