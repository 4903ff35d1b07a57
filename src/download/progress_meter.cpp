// progress_meter.cpp: the two-second progress rule.
#include "download/progress_meter.h"

#include "common/format_float.h"

std::optional<std::string> ProgressMeter::onPiece(std::size_t size, double now) {
  count_ += static_cast<long long>(size);
  if (!(now - last_line_time_ > 2)) return std::nullopt;
  double percentage = static_cast<double>(count_) / length_ * 100;
  // The nominal two seconds, not the measured interval.
  double speed = static_cast<double>(count_ - count_at_last_line_) / 1024 / 1024 / 2;
  count_at_last_line_ = count_;
  return name_ + ": " + formatFloat(percentage) + "%" + " Speed: " + formatFloat(speed) + "M/S";
}
