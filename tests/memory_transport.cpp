// memory_transport.cpp: the requests of the in-memory transport told piece by piece on the fake clock.
#include "memory_transport.h"

#include <algorithm>
#include <chrono>

#include "common/url.h"
#include "download/part_state.h"

// Plays requests against prepared answers on a fake clock, without sockets. start records what was
// asked, fetches the answer and books a connection; poll moves the clock to the next due moment
// and lets step tell the transfer its head and pieces, until the request ends and goes into the
// caller's list. One mutex guards requests, connections and counts. poll holds it while step calls
// the transfer, so onHead and onBody must not call a method here that locks.
bool MemoryTransport::start(LoopTransfer& transfer, bool fresh) {
  std::lock_guard<std::mutex> lock(mutex_);
  const HttpRequest& request = transfer.http;
  const int index = static_cast<int>(ranges_.size());
  // asked.to is one past the last byte while the header names the last: from 0 to 100 gives
  // "bytes=0-99", and no end gives "bytes=0-".
  ranges_.push_back(!request.asked.ranged ? ""
                                          : "bytes=" + std::to_string(request.asked.from) + "-" +
                                                (request.asked.to ? std::to_string(*request.asked.to - 1) : ""));
  Running r;
  r.transfer = &transfer;
  r.answer = answers_(request, index);
  // The head waits for this time too, since step tells it together with the first piece.
  r.next_at = clock_.now() + r.answer.piece_seconds;
  r.last_bytes_at = clock_.now();
  // A kept connection of the host if one is idle, as libcurl's cache gives it.
  const std::string host = hostAndPort(request.url);
  bool idle = false;
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    Connection& c = connections_[i];
    if (c.host != host || c.busy || c.closed) continue;
    idle = true;
    // A fresh request passes over idle connections and opens its own, which is not counted as
    // opened beside an idle one.
    if (fresh) continue;
    c.busy = true;
    r.connection = i;
    running_.push_back(std::move(r));
    return true;
  }
  if (idle && !fresh) ++opened_beside_idle_;
  // Entries are marked closed but not erased, so the index kept in Running stays valid and the
  // size is the number opened.
  connections_.push_back({host, true, false});
  r.connection = connections_.size() - 1;
  running_.push_back(std::move(r));
  return true;
}

// The caller holds the lock; the pointer is good only until running_ grows or shrinks.
MemoryTransport::Running* MemoryTransport::find(const LoopTransfer& transfer) {
  for (Running& r : running_)
    if (r.transfer == &transfer) return &r;
  return nullptr;
}

const MemoryTransport::Running* MemoryTransport::find(const LoopTransfer& transfer) const {
  for (const Running& r : running_)
    if (r.transfer == &transfer) return &r;
  return nullptr;
}

// The end is returned, not added to a poll's list, and comes back the same when the transfer is
// not running.
RequestEnd MemoryTransport::cancel(LoopTransfer& transfer, RequestEnd::Kind kind, const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Running* r = find(transfer)) {
    // Ended mid-response: the connection is closed, as libcurl closes it.
    connections_[r->connection].closed = true;
    running_.erase(running_.begin() + (r - running_.data()));
  }
  return {kind, false, message};
}

bool MemoryTransport::running(const LoopTransfer& transfer) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(transfer) != nullptr;
}

TransferProgress MemoryTransport::progress(const LoopTransfer& transfer) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Running* r = find(transfer);
  if (!r) return {};
  return {r->body_bytes, r->last_bytes_at, 0};
}

bool MemoryTransport::step(Running& r, std::vector<EndedRequest>& ended) {
  // As libcurl's write callback: a false ends the transfer as a write fault, the connection closed.
  const RequestEnd refused{RequestEnd::Kind::fault, false, "Failure writing output to destination"};
  // Returns true so that step can end with it; keep leaves the connection idle for a later start
  // to the same host.
  auto end = [&](const RequestEnd& how, bool keep) {
    connections_[r.connection].busy = false;
    connections_[r.connection].closed = !keep;
    ended.push_back({r.transfer, how});
    return true;
  };
  const MemoryAnswer& a = r.answer;
  if (!r.head_told) {
    r.head_told = true;
    if (a.no_answer) return end(a.end, false);
    ResponseHead head{a.status, a.length, a.content_range, {}};
    head.identity = identityOf(a.etag, a.validator, r.transfer->http.url);
    head.retry_after = a.retry_after;
    if (!r.transfer->onHead(head, a.accepts_ranges)) return end(refused, false);
  }
  while (r.next_piece < a.pieces.size()) {
    const std::string& piece = a.pieces[r.next_piece++];
    if (!r.transfer->onBody(piece.data(), piece.size())) return end(refused, false);
    r.body_bytes += piece.size();
    r.last_bytes_at = clock_.now();
    body_bytes_ += piece.size();
    if (a.piece_seconds > 0) {
      r.next_at = clock_.now() + a.piece_seconds;
      // After the last piece the end follows in the same call: three pieces 2 seconds apart,
      // started at 1000, come at 1002, 1004 and 1006, with the end at 1006.
      if (r.next_piece < a.pieces.size()) return false;
    }
  }
  return end(a.end, a.end.kind == RequestEnd::Kind::completed);
}

void MemoryTransport::poll(int wait_ms, std::vector<EndedRequest>& ended) {
  std::unique_lock<std::mutex> lock(mutex_);
  const double deadline = clock_.now() + wait_ms / 1000.0;
  if (running_.empty()) {
    // Nothing to tell: the time passes at once; a short real wait lets the callers hand files in.
    woken_.wait_for(lock, std::chrono::milliseconds(1), [&] { return wake_; });
    wake_ = false;
    clock_.advance(deadline - clock_.now());
    return;
  }
  double next = deadline;
  // The earlier of the deadline and the next due piece: at 1000.0 with a wait of 1000 ms and a
  // piece due at 1000.3, the clock stops at 1000.3.
  for (const Running& r : running_) next = std::min(next, r.next_at);
  if (next > clock_.now()) clock_.advance(next - clock_.now());
  // Listeners are told without the lock: they may ask for the counts' owner no more than this.
  for (std::size_t i = 0; i < running_.size();) {
    if (running_[i].next_at > clock_.now()) {
      ++i;
      continue;
    }
    if (step(running_[i], ended)) {
      // The next request slides into place i, so i stays.
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

void MemoryTransport::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so a wake just before the wait begins is not lost; it stays set until a
    // poll with nothing running clears it.
    wake_ = true;
  }
  woken_.notify_all();
}

std::vector<std::string> MemoryTransport::ranges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ranges_;
}

std::size_t MemoryTransport::bodyBytesTaken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts only pieces that onBody accepted.
  return body_bytes_;
}

int MemoryTransport::connectionsOpened() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(connections_.size());
}

int MemoryTransport::openedBesideAnIdleOne() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_beside_idle_;
}
