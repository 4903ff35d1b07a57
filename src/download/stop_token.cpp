// stop_token.cpp: the shared stop: a flag, the waits on it, and the count of work it waits for.
#include "download/stop_token.h"

#include <condition_variable>
#include <mutex>

// Copies of a token and its Work objects share this state through shared_ptr, so it lives until
// the last of them is gone. One condition variable signals both the stop flag and the work count,
// so changes notify all waiters and each wait rechecks its own condition under the mutex.
struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool requested = false;
  int work = 0;
};

StopToken::StopToken() : state_(std::make_shared<StopState>()) {}

void StopToken::request() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->requested = true;
  state_->changed.notify_all();
}

bool StopToken::requested() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->requested;
}

bool StopToken::waitFor(std::chrono::steady_clock::duration wait) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The flag is checked before sleeping and again at the timeout, so an earlier request returns
  // true at once.
  return state_->changed.wait_for(lock, wait, [this] { return state_->requested; });
}

void StopToken::waitForWork(std::chrono::steady_clock::duration wait) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Returns at zero work or on timeout without saying which.
  state_->changed.wait_for(lock, wait, [this] { return state_->work == 0; });
}

StopToken::Work::Work(const StopToken& token) : state_(token.state_) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  ++state_->work;
}

StopToken::Work::~Work() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  --state_->work;
  state_->changed.notify_all();
}
