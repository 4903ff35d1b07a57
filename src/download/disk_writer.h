// disk_writer.h: the one thread that waits on the disk for the transfers: the flushes a state file
// needs before it is written, and the early writeback, queued per file in order, so the loop that
// receives the data never waits for them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class DiskWriter {
 public:
  // One file's queue: its jobs run in the order given; the first failure is kept for the file.
  struct Lane {
    int pending = 0;
    std::string error;  // the first job that threw, in its words
  };

  DiskWriter();
  ~DiskWriter();  // runs what is queued, then ends its thread
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;

  // Queues job for lane; lane lives until drain(lane) has returned.
  void post(const std::shared_ptr<Lane>& lane, std::function<void()> job);
  // Waits until every job of lane has run; returns the first failure ("" when none).
  std::string drain(const std::shared_ptr<Lane>& lane);
  // The first failure of lane so far, without waiting.
  std::string errorOf(const std::shared_ptr<Lane>& lane);

 private:
  void run();

  // The queue between the loop and this thread is the one thing both touch: it has the lock.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::shared_ptr<Lane>, std::function<void()>>> jobs_;
  bool quit_ = false;
  std::thread thread_;
};
