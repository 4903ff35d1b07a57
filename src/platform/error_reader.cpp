// error_reader.cpp: the reading thread and the tail it keeps, the same on every platform.
#include "platform/error_reader.h"

#include <chrono>

void ErrorReader::start(ReadSome read) {
  thread_ = std::thread([this, read = std::move(read)] {
    char buf[4096];
    while (!stopping_) {
      const long n = read(buf, sizeof buf);
      if (n < 0) break;
      if (n > 0) add(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    ended_ = true;
  });
}

void ErrorReader::awaitEnd() {
  for (int round = 0; round < 50 && thread_.joinable() && !ended_; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void ErrorReader::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string ErrorReader::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

void ErrorReader::add(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  text_.append(bytes);
  if (text_.size() > kKeep) {
    // Cut at a line start, so the first line shown is whole.
    std::size_t from = text_.size() - kKeep;
    const std::size_t line = text_.find('\n', from);
    if (line != std::string::npos && line + 1 < text_.size()) from = line + 1;
    text_.erase(0, from);
  }
}
