// progress_meter.cpp: the two-second progress rule and its number format.
#include "download/progress_meter.h"

#include <charconv>
#include <chrono>
#include <cstdio>

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string formatFloat(double num) {
  // to_chars ignores the C locale, so the decimal point is always "." and there
  // is no grouping; its rounding matches "%.2f" (exact binary value, ties to even).
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, num, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) {
    std::snprintf(buffer, sizeof buffer, "%.2f", num);
    return buffer;
  }
  return std::string(buffer, result.ptr);
}

std::optional<std::string> ProgressMeter::onPiece(std::size_t size, double now) {
  count_ += static_cast<long long>(size);
  if (!(now - last_line_time_ > 2)) return std::nullopt;
  double percentage = static_cast<double>(count_) / length_ * 100;
  // The nominal two seconds, not the measured interval.
  double speed = static_cast<double>(count_ - count_at_last_line_) / 1024 / 1024 / 2;
  count_at_last_line_ = count_;
  return name_ + ": " + formatFloat(percentage) + "%" + " Speed: " + formatFloat(speed) + "M/S";
}
