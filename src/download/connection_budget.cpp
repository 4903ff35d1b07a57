// connection_budget.cpp: the slots, their handles, the DNS and TLS share and the helper threads.
#include "download/connection_budget.h"

#include <algorithm>
#include <stdexcept>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <curl/curl.h>

#include "curl_global.h"
#include "messages.h"

namespace {

// Helper connections beyond this many wait for a thread (they never happen with common worker counts).
constexpr int kMostHelperThreads = 32;

extern "C" void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  auto* locks = static_cast<std::vector<std::unique_ptr<std::mutex>>*>(user);
  (*locks)[static_cast<std::size_t>(data) % locks->size()]->lock();
}

extern "C" void unlockShare(CURL*, curl_lock_data data, void* user) {
  auto* locks = static_cast<std::vector<std::unique_ptr<std::mutex>>*>(user);
  (*locks)[static_cast<std::size_t>(data) % locks->size()]->unlock();
}

}  // namespace

int connectionBudgetSize(long long worker_count) {
  return static_cast<int>(std::clamp<long long>(worker_count, 1, 4096));
}

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept : budget_(other.budget_), index_(other.index_) {
  other.budget_ = nullptr;
}

ConnectionSlot::~ConnectionSlot() {
  if (budget_) budget_->release(index_);
}

CURL* ConnectionSlot::handle() const { return budget_->handles_[index_]; }

ConnectionBudget::ConnectionBudget(int slots) {
  if (slots < 1) throw std::logic_error("a connection budget needs at least one slot");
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
  handles_.assign(static_cast<std::size_t>(slots), nullptr);
  busy_.assign(handles_.size(), false);
  free_ = slots;
  // A file holds one slot itself; the others may help it.
  helpers_ = std::make_unique<asio::thread_pool>(static_cast<std::size_t>(std::clamp(slots - 1, 1, kMostHelperThreads)));
}

ConnectionBudget::~ConnectionBudget() {
  helpers_->join();
  for (CURL* h : handles_)
    if (h) curl_easy_cleanup(h);
  if (share_) curl_share_cleanup(share_);
}

void ConnectionBudget::announceJobs(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  announced_ += count;
}

std::size_t ConnectionBudget::takeFree() {
  for (std::size_t i = 0; i < busy_.size(); ++i) {
    if (!busy_[i]) {
      if (!handles_[i]) handles_[i] = curl_easy_init();
      if (!handles_[i]) throw std::runtime_error(bilingual("无法建立网络会话", "cannot start a curl session"));
      busy_[i] = true;
      --free_;
      return i;
    }
  }
  throw std::logic_error("no free connection slot");
}

ConnectionSlot ConnectionBudget::acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  freed_.wait(lock, [this] { return free_ > 0; });
  --waiting_;
  if (announced_ > 0) --announced_;
  return ConnectionSlot(this, takeFree());
}

std::optional<ConnectionSlot> ConnectionBudget::tryHelper() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_ <= waiting_ + announced_) return std::nullopt;
  return ConnectionSlot(this, takeFree());
}

void ConnectionBudget::runHelper(std::function<void()> work) { asio::post(*helpers_, std::move(work)); }

void ConnectionBudget::release(std::size_t index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_[index] = false;
    ++free_;
  }
  freed_.notify_one();
}
