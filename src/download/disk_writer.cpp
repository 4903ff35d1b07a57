// disk_writer.cpp: the disk thread and its queue.
#include "download/disk_writer.h"

#include <exception>

// Runs posted jobs one at a time on a single thread, in posting order across all lanes. One mutex
// guards the queue, the quit flag and each lane's count and error, and is released while a job
// runs. post() and a finished job signal the same condition variable, so both use notify_all to
// reach the right waiter.
DiskWriter::DiskWriter() : thread_([this] { run(); }) {}

DiskWriter::~DiskWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void DiskWriter::post(const std::shared_ptr<Lane>& lane, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++lane->pending;
    jobs_.emplace_back(lane, std::move(job));
  }
  changed_.notify_all();
}

std::string DiskWriter::drain(const std::shared_ptr<Lane>& lane) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return lane->pending == 0; });
  return lane->error;
}

std::string DiskWriter::errorOf(const std::shared_ptr<Lane>& lane) {
  std::lock_guard<std::mutex> lock(mutex_);
  return lane->error;
}

void DiskWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    // With quit_ set, the thread leaves only once the queue is empty.
    if (jobs_.empty()) return;
    auto [lane, job] = std::move(jobs_.front());
    jobs_.pop_front();
    // A lane that failed runs nothing more: a state after a failed flush could claim lost bytes.
    const bool skip = !lane->error.empty();
    lock.unlock();
    std::string error;
    if (!skip) {
      try {
        job();
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    lock.lock();
    if (lane->error.empty()) lane->error = error;
    // Skipped jobs count down too, or drain() would wait forever.
    --lane->pending;
    changed_.notify_all();
  }
}
