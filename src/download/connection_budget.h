// connection_budget.h: the media connections a download phase may hold at once, each a kept-alive
// libcurl handle: one per worker for the files' own, and helpers per media host as its controller allows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/connection_controller.h"

typedef void CURL;
typedef void CURLSH;

namespace asio {
class thread_pool;
}

class ConnectionBudget;

// The budget for a worker count as typed: at least one, and no more than anyone could use.
int connectionBudgetSize(long long worker_count);

// "host:port" of an address, the key its connections are counted under; the address itself when
// it cannot be read.
std::string mediaHostOf(const std::string& url);

// One host's connections in use and what it sent, under the budget's lock but for the counter.
struct MediaHost {
  explicit MediaHost(int fixed) : controller(fixed) {}
  ConnectionController controller;
  int files = 0;    // files in flight, each on its own connection
  int helpers = 0;  // connections beyond them
  int allowed = 1;  // the controller's last word
  int evict = 0;    // helpers asked to leave so a file's own connection fits
  int turned_away = 0;  // helpers refused and not yet gone: no longer among those that work
  std::atomic<std::uint64_t> bytes{0};
};

// One connection slot: its libcurl handle keeps at most one connection open and alive between
// requests, so the next file on this slot skips the TCP and TLS handshakes. Returned on destruction.
class ConnectionSlot {
 public:
  ConnectionSlot(ConnectionSlot&& other) noexcept;
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ~ConnectionSlot();

  CURL* handle() const;
  ConnectionBudget& budget() const { return *budget_; }

 private:
  friend class ConnectionBudget;
  ConnectionSlot(ConnectionBudget* budget, std::size_t index, MediaHost* host)
      : budget_(budget), index_(index), host_(host) {}
  ConnectionBudget* budget_;
  std::size_t index_;
  MediaHost* host_;  // a helper's host; none for a worker's slot
  bool refused_ = false;  // a helper the server turned away
};

// A file in flight on its host: counted among the host's connections while it lives.
class HostVisit {
 public:
  HostVisit(ConnectionBudget& budget, MediaHost& host) : budget_(&budget), host_(&host) {}
  HostVisit(HostVisit&& other) noexcept : budget_(other.budget_), host_(other.host_) { other.budget_ = nullptr; }
  HostVisit& operator=(HostVisit&&) = delete;
  HostVisit(const HostVisit&) = delete;
  ~HostVisit();
  MediaHost& host() const { return *host_; }

 private:
  ConnectionBudget* budget_;
  MediaHost* host_;
};

// Workers' slots go to the files; a file's helpers come from a pool of their own, as many per
// host as its controller allows (--connections: fixed, or adapting to the host's rate).
class ConnectionBudget {
 public:
  // workers: the worker count; connections_per_host: --connections, 0 to adapt.
  ConnectionBudget(int workers, int connections_per_host);
  // A fixed total per host of the worker count, as a run had before connections adapted.
  explicit ConnectionBudget(int workers) : ConnectionBudget(workers, workers) {}
  ~ConnectionBudget();
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  int slots() const { return workers_; }
  CURLSH* share() const { return share_; }

  // Jobs that will call acquire() later (kept for the callers; slots are the workers' alone).
  void announceJobs(int count);
  // Waits for a worker's slot.
  ConnectionSlot acquire();
  // A file begins on the host of url: it always has its own connection; a helper over the host's
  // allowance is asked to leave first, waited for a moment.
  HostVisit visit(const std::string& url);
  // A helper connection for a file on host, when the host's allowance has room; the host's
  // controller hears its rate first.
  std::optional<ConnectionSlot> tryHelper(MediaHost& host);
  // Files under the split size are split too: the host gains from more connections, or may.
  bool worthSplitting(MediaHost& host);
  // A helper should leave: the host has more than it may, or a file's own connection waits.
  bool helperShouldLeave(MediaHost& host);
  // A helper's new connection on slot was refused (retry_after: seconds, 0 when none was given).
  void refused(ConnectionSlot& slot, double retry_after);
  // Runs a helper connection's work on the budget's own threads.
  void runHelper(std::function<void()> work);

 private:
  friend class ConnectionSlot;
  friend class HostVisit;
  void release(std::size_t index, MediaHost* host, bool refused);
  void leave(MediaHost& host);
  std::size_t takeFree(std::size_t from, std::size_t to);  // under mutex_, with a free slot in [from, to)
  int allowedNow(MediaHost& host);                          // under mutex_

  const int workers_;
  const int per_host_;
  CURLSH* share_ = nullptr;  // DNS cache and TLS sessions, for every slot
  std::vector<CURL*> handles_;  // the workers' slots, then the helpers'
  std::vector<bool> busy_;
  int free_ = 0;
  int waiting_ = 0;
  int announced_ = 0;
  std::map<std::string, std::unique_ptr<MediaHost>> hosts_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<std::mutex>> share_locks_;
  std::unique_ptr<asio::thread_pool> helpers_;
};
