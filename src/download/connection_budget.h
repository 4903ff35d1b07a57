// connection_budget.h: the media connections a download phase may hold at once, each a kept-alive
// libcurl handle, shared between the files in flight.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

typedef void CURL;
typedef void CURLSH;

namespace asio {
class thread_pool;
}

class ConnectionBudget;

// The budget for a worker count as typed: at least one, and no more than anyone could use.
int connectionBudgetSize(long long worker_count);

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
  ConnectionSlot(ConnectionBudget* budget, std::size_t index) : budget_(budget), index_(index) {}
  ConnectionBudget* budget_;
  std::size_t index_;
};

// Slots go first to the jobs announced and to callers waiting in acquire(); only slots nobody
// else is due to take go to helpers, which split a running file's bytes.
class ConnectionBudget {
 public:
  // slots: the worker count; a budget needs at least one.
  explicit ConnectionBudget(int slots);
  ~ConnectionBudget();
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  int slots() const { return static_cast<int>(handles_.size()); }
  CURLSH* share() const { return share_; }

  // Jobs that will call acquire() later; helpers leave their slots to them.
  void announceJobs(int count);
  // Waits for a free slot; an announced job counts as started.
  ConnectionSlot acquire();
  // A slot for a helper connection, only when one is free that no job is due to take.
  std::optional<ConnectionSlot> tryHelper();
  // Runs a helper connection's work on the budget's own threads.
  void runHelper(std::function<void()> work);

 private:
  friend class ConnectionSlot;
  void release(std::size_t index);
  std::size_t takeFree();  // under mutex_, with a free slot

  CURLSH* share_ = nullptr;  // DNS cache and TLS sessions, for every slot
  std::vector<CURL*> handles_;
  std::vector<bool> busy_;
  int free_ = 0;
  int waiting_ = 0;
  int announced_ = 0;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<std::mutex>> share_locks_;
  std::unique_ptr<asio::thread_pool> helpers_;
};
