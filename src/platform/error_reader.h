// error_reader.h (platform): a child's error stream drained on a thread of its own, its last few KB
// kept in memory as they arrive; how the stream is read is the platform's.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class ErrorReader {
 public:
  // Reads what the stream holds into buf, waiting a little (a tenth of a second or so) when it
  // holds nothing: the count read, 0 when nothing came yet, -1 once the stream has ended.
  using ReadSome = std::function<long(char* buf, std::size_t size)>;

  ErrorReader() = default;
  ~ErrorReader() { stop(); }
  ErrorReader(const ErrorReader&) = delete;
  ErrorReader& operator=(const ErrorReader&) = delete;

  // Drains the stream from now on: a child that fills its error pipe would stop.
  void start(ReadSome read);
  // After the child has ended: its last words may be in the pipe still, a moment for them.
  void awaitEnd();
  // Stops reading, at its next wait at most, and joins the thread.
  void stop();
  std::string text() const;

 private:
  void add(std::string_view bytes);

  static constexpr std::size_t kKeep = 4096;
  mutable std::mutex mutex_;
  std::string text_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};
