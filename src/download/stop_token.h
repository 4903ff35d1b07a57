// stop_token.h: a run's stop, given to the download layer by the entry: set once (an ending signal), every wait below wakes on it at once; the files in flight say when they are closed.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>

// A handle: copies share one stop. A token made alone is never stopped unless someone asks it.
class StopToken {
 public:
  StopToken();

  // Stops the run: every wait returns at once, every transfer ends at its next look.
  void request() const;
  bool requested() const;
  // Waits up to wait; true when the run is stopped (already, or meanwhile).
  bool waitFor(std::chrono::steady_clock::duration wait) const;
  // After request(): waits up to wait for every Work to end (files flushed and closed).
  void waitForWork(std::chrono::steady_clock::duration wait) const;

  // Work a stop must wait for while it lives: an open file that is flushed and closed on the way out.
  class Work {
   public:
    explicit Work(const StopToken& token);
    ~Work();
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

   private:
    std::shared_ptr<struct StopState> state_;
  };

 private:
  std::shared_ptr<struct StopState> state_;
};

// Thrown by a download that ended because the run was stopped: nothing of it is reported, the
// stop's cause (the entry) speaks for it.
struct DownloadStopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};
