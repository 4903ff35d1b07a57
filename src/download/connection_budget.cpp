// connection_budget.cpp: the slots, their handles, the hosts' allowances, the DNS and TLS share and the helper threads.
#include "download/connection_budget.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <curl/curl.h>

#include "curl_global.h"
#include "download/monotonic_clock.h"
#include "messages.h"

namespace {

// Helper connections at once over every host; more wait for a thread.
constexpr int kMostHelpers = 32;
// A file's own connection waits at most this long for a helper to make room.
constexpr auto kRoomWait = std::chrono::seconds(2);

// libcurl calls this before it touches shared data. user is the share_locks_ vector set in the
// constructor, with one mutex per kind of data, so DNS lookups and TLS sessions do not hold each
// other up. The access kind is ignored: readers exclude one another too.
extern "C" void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  auto* locks = static_cast<std::vector<std::unique_ptr<std::mutex>>*>(user);
  (*locks)[static_cast<std::size_t>(data) % locks->size()]->lock();
}

// Must pick the mutex by the same formula as lockShare, or it would unlock one that is not held.
extern "C" void unlockShare(CURL*, curl_lock_data data, void* user) {
  auto* locks = static_cast<std::vector<std::unique_ptr<std::mutex>>*>(user);
  (*locks)[static_cast<std::size_t>(data) % locks->size()]->unlock();
}

}  // namespace

int connectionBudgetSize(long long worker_count) {
  // Clamped before the cast, so a huge count cannot overflow int: -3 gives 1, 10000 gives 4096.
  return static_cast<int>(std::clamp<long long>(worker_count, 1, 4096));
}

std::string mediaHostOf(const std::string& url) {
  initCurlOnce();
  CURLU* parsed = curl_url();
  std::string key = url;
  char* host = nullptr;
  char* port = nullptr;
  if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    key = std::string(host) + ":" + port;
  // The frees accept null, so this one path serves success and every failed step; key is still the
  // address when a step failed.
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return key;
}

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : budget_(other.budget_), index_(other.index_), host_(other.host_) {
  // The moved-from slot no longer has a budget, so its destructor does not release the same index
  // a second time.
  other.budget_ = nullptr;
}

ConnectionSlot::~ConnectionSlot() {
  if (budget_) budget_->release(index_, host_, refused_);
}

// Read without the lock: the index belongs to this slot until release, and handles_ is not resized
// after construction.
CURL* ConnectionSlot::handle() const { return budget_->handles_[index_]; }

HostVisit::~HostVisit() {
  if (budget_) budget_->leave(*host_);
}

ConnectionBudget::ConnectionBudget(int workers, int connections_per_host)
    : workers_(workers), per_host_(connections_per_host) {
  if (workers < 1) throw std::logic_error("a connection budget needs at least one slot");
  initCurlOnce();
  for (int i = 0; i < CURL_LOCK_DATA_LAST; ++i) share_locks_.push_back(std::make_unique<std::mutex>());
  share_ = curl_share_init();
  if (share_) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, &share_locks_);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // Handles are made when a slot is first used: a large worker count costs nothing up front.
  // Threads for the helpers of two hosts at their most; more wait for a thread.
  const int most_per_host = per_host_ > 0 ? per_host_ : kMostConnectionsPerHost;
  // A host's first connection is the file's own, hence the minus one: 4 per host gives 6 threads,
  // 1 gives 0 raised to 1, and 40 gives 78 cut to 32.
  const int threads = std::clamp(2 * (most_per_host - 1), 1, kMostHelpers);
  // Indexes below workers are the workers' slots, the rest the helpers': with 4 workers the
  // helpers have 4 to 35. free_ counts the workers' part only.
  handles_.assign(static_cast<std::size_t>(workers + kMostHelpers), nullptr);
  busy_.assign(handles_.size(), false);
  free_ = workers;
  helpers_ = std::make_unique<asio::thread_pool>(static_cast<std::size_t>(threads));
}

ConnectionBudget::~ConnectionBudget() {
  // Joined first, since queued or running helper work may still use slots and handles.
  helpers_->join();
  for (CURL* h : handles_)
    if (h) curl_easy_cleanup(h);
  // Comes after the handles: libcurl refuses to free a share that a handle still uses.
  if (share_) curl_share_cleanup(share_);
}

void ConnectionBudget::announceJobs(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  announced_ += count;
}

std::size_t ConnectionBudget::takeFree(std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (!busy_[i]) {
      if (!handles_[i]) handles_[i] = curl_easy_init();
      // Thrown before the slot is marked busy, so a failure leaves it free for a later try.
      if (!handles_[i]) throw std::runtime_error(bilingual("无法建立网络会话", "cannot start a curl session"));
      busy_[i] = true;
      return i;
    }
  }
  throw std::logic_error("no free connection slot");
}

ConnectionSlot ConnectionBudget::acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  // The wait gives up mutex_, which release needs to raise free_.
  freed_.wait(lock, [this] { return free_ > 0; });
  --waiting_;
  if (announced_ > 0) --announced_;
  // Runs before free_ is lowered, so the count stays right if no handle can be made.
  const std::size_t index = takeFree(0, static_cast<std::size_t>(workers_));
  --free_;
  return ConnectionSlot(this, index, nullptr);
}

int ConnectionBudget::allowedNow(MediaHost& host) {
  host.allowed = host.controller.allowed(host.files);
  return host.allowed;
}

HostVisit ConnectionBudget::visit(const std::string& url) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Hosts are held by pointer and not erased while the budget lives, so the references kept by
  // visits and slots stay valid as the map grows.
  auto& slot = hosts_[mediaHostOf(url)];
  if (!slot) slot = std::make_unique<MediaHost>(per_host_);
  MediaHost& host = *slot;
  ++host.files;
  // With 4 allowed, 1 file and 3 helpers, a second file makes 2 + 3 = 5, so one helper is asked to
  // go. files is raised first, so that the controller is asked with this file included.
  if (host.helpers > 0 && host.files + host.helpers > allowedNow(host)) {
    // The server may count transfers: the helper ends before this file's first request.
    ++host.evict;
    // The lock is open during the wait, so a helper can see evict and release its slot. After the
    // time limit the file goes ahead anyway.
    freed_.wait_for(lock, kRoomWait,
                    [&] { return host.helpers == 0 || host.files + host.helpers <= allowedNow(host); });
    host.evict = 0;
  }
  return HostVisit(*this, host);
}

void ConnectionBudget::leave(MediaHost& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  --host.files;
}

std::optional<ConnectionSlot> ConnectionBudget::tryHelper(MediaHost& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  const double now = monotonicSeconds();
  const int open = host.files + host.helpers;
  // The controller gets its sample before the early returns below, so a call that yields no helper
  // still reports the rate.
  host.allowed = host.controller.observe(now, host.bytes.load(), open, host.files).connections;
  if (now < host.controller.quietUntil() || open >= host.allowed) return std::nullopt;
  // takeFree throws when its range is full; a full helper pool is an ordinary "no" here.
  if (!std::count(busy_.begin() + workers_, busy_.end(), false)) return std::nullopt;
  const std::size_t index = takeFree(static_cast<std::size_t>(workers_), busy_.size());
  ++host.helpers;
  // The host marks this as a helper's slot: release then lowers helpers instead of raising free_.
  return ConnectionSlot(this, index, &host);
}

bool ConnectionBudget::worthSplitting(MediaHost& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  return host.controller.worthSplitting();
}

bool ConnectionBudget::helperShouldLeave(MediaHost& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (host.evict > 0) {
    // Each request is used up by the first helper that asks, so one waiting file does not send
    // them all away.
    --host.evict;
    return true;
  }
  return host.files + host.helpers > allowedNow(host);
}

void ConnectionBudget::refused(ConnectionSlot& slot, double retry_after) {
  // Only helpers' slots carry a host; a refusal on a worker's slot changes nothing here.
  if (!slot.host_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  MediaHost& host = *slot.host_;
  // Counted once per slot, however often it is refused, because release takes off only one.
  if (!slot.refused_) {
    slot.refused_ = true;
    ++host.turned_away;
  }
  // Several new ones may be refused at once: what worked is the rest of them.
  const int others = host.files + host.helpers - host.turned_away;
  // With 2 files and 3 helpers, 2 of them turned away, others is 2 + 3 - 2 = 3.
  host.allowed = host.controller.refused(monotonicSeconds(), others, retry_after).connections;
}

// Only queues the work and returns; it starts when a thread is free.
void ConnectionBudget::runHelper(std::function<void()> work) { asio::post(*helpers_, std::move(work)); }

void ConnectionBudget::release(std::size_t index, MediaHost* host, bool refused) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_[index] = false;
    if (host) {
      --host->helpers;
      if (refused) --host->turned_away;
      // A helper's connection is not kept idle: the host counts what it allowed, not more.
      curl_easy_cleanup(handles_[index]);
      // Null makes takeFree create a fresh handle next time. A worker's handle is kept, and its
      // open connection with it.
      handles_[index] = nullptr;
    } else {
      ++free_;
    }
  }
  // acquire and visit wait here for different conditions, so waking just one could pick a waiter
  // that cannot go on. Done after unlocking, so the woken threads do not run into a held mutex.
  freed_.notify_all();
}
