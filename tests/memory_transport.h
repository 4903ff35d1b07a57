// memory_transport.h: a transport in memory for tests of the download engine, on a fake clock:
// each request answered by a function (a head, body pieces paced on the clock, how it ends), and
// the connections it would have used counted per host.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/transfer_loop.h"
#include "download/transport.h"

// Seconds that pass only when the transport has nothing to do before the next paced piece.
class FakeClock {
 public:
  double now() const { return now_.load(); }
  void advance(double seconds) { now_.store(now_.load() + seconds); }
  LoopClock reader() const {
    return [this] { return now(); };
  }

 private:
  std::atomic<double> now_{1000.0};
};

// One answer as the request hears it.
struct MemoryAnswer {
  long status = 200;
  std::optional<std::uint64_t> length;  // Content-Length
  std::string content_range;
  bool accepts_ranges = true;
  std::vector<std::string> pieces;  // the body as it arrives
  RequestEnd end = {};              // how the request ends once the pieces are told
  std::string validator;            // the Last-Modified date the head carries ("": none)
  double piece_seconds = 0;         // on the fake clock, before each piece (0: all at once)
  double retry_after = 0;           // the Retry-After seconds the head carries (0: none)
  std::string etag;                 // the ETag the head carries ("": none)
  bool no_answer = false;           // no head at all (no connection, a reset): only `end` is told
};

class MemoryTransport : public Transport {
 public:
  // Makes the answer to the index-th request (0 first); called on the loop's thread.
  using Answers = std::function<MemoryAnswer(const HttpRequest& request, int index)>;
  MemoryTransport(Answers answers, FakeClock& clock) : answers_(std::move(answers)), clock_(clock) {}

  bool start(LoopTransfer& transfer, bool fresh) override;
  RequestEnd cancel(LoopTransfer& transfer, RequestEnd::Kind kind, const std::string& message) override;
  void release(LoopTransfer&) override {}
  bool running(const LoopTransfer& transfer) const override;
  TransferProgress progress(const LoopTransfer& transfer) const override;
  bool resume(LoopTransfer&) override { return true; }
  void poll(int wait_ms, std::vector<EndedRequest>& ended) override;
  void wake() override;

  // What the requests asked ("bytes=from-" or "bytes=from-last", "" for a whole one), in order.
  std::vector<std::string> ranges() const;
  std::size_t bodyBytesTaken() const;
  // Connections opened in all, and those opened while another of the host's stood idle.
  int connectionsOpened() const;
  int openedBesideAnIdleOne() const;

 private:
  struct Connection {
    std::string host;
    bool busy = false;
    bool closed = false;
  };
  struct Running {
    LoopTransfer* transfer = nullptr;
    MemoryAnswer answer;
    std::size_t connection = 0;
    bool head_told = false;
    std::size_t next_piece = 0;
    double next_at = 0;
    std::uint64_t body_bytes = 0;
    double last_bytes_at = 0;
  };
  // Tells the request what is due; true when it ended (then in `ended`).
  bool step(Running& request, std::vector<EndedRequest>& ended);
  Running* find(const LoopTransfer& transfer);
  const Running* find(const LoopTransfer& transfer) const;

  const Answers answers_;
  FakeClock& clock_;
  mutable std::mutex mutex_;  // the test thread reads the counts
  std::vector<Running> running_;
  std::vector<Connection> connections_;
  std::vector<std::string> ranges_;
  std::size_t body_bytes_ = 0;
  int opened_beside_idle_ = 0;
  std::condition_variable woken_;
  bool wake_ = false;
};
