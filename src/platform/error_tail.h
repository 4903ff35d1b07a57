// error_tail.h (platform): the last few KB of a child's error stream, kept in memory as it arrives.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

class ErrorTail {
 public:
  void add(std::string_view bytes) {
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
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  static constexpr std::size_t kKeep = 4096;
  mutable std::mutex mutex_;
  std::string text_;
};
