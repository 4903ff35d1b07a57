// transport.h: what the transfer loop asks of the network, behind one small interface: a
// request started and cancelled, the requests run for a while, and those that ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "download/http_request.h"

struct LoopTransfer;

// How far a running request has come, on the loop's clock.
struct TransferProgress {
  std::uint64_t body_bytes = 0;
  double last_bytes_at = 0;  // when the last body bytes came (or the request started)
  double paused_until = 0;   // held under the run's rate cap until then; 0: not paused
};

// A request that ended while the transport ran.
struct EndedRequest {
  LoopTransfer* transfer = nullptr;
  RequestEnd end;
};

// Everything but wake() runs on the loop's thread. The listener of a transfer's request is the
// transfer itself; it hears the response's head and body only while poll() runs.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends transfer.http; fresh: on a new connection. False when no request can be made at all.
  virtual bool start(LoopTransfer& transfer, bool fresh) = 0;
  // Ends the transfer's running request now; nothing more of it is heard.
  virtual RequestEnd cancel(LoopTransfer& transfer, RequestEnd::Kind kind, const std::string& message) = 0;
  // The transfer makes no more requests: what the transport kept for it goes back (its
  // connection stays open for the next request of any transfer).
  virtual void release(LoopTransfer& transfer) = 0;
  // Started, and neither ended nor cancelled.
  virtual bool running(const LoopTransfer& transfer) const = 0;
  virtual TransferProgress progress(const LoopTransfer& transfer) const = 0;
  // Goes on after a pause under the rate cap; false when the request cannot (it then ends).
  virtual bool resume(LoopTransfer& transfer) = 0;
  // Runs the requests for up to wait_ms, less once one ends or wake() is called; appends those
  // that ended to `ended`.
  virtual void poll(int wait_ms, std::vector<EndedRequest>& ended) = 0;
  // From any thread: the loop has news (a file handed in, the end of the run).
  virtual void wake() = 0;
};
