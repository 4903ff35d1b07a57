// progress_meter.h: the progress line of one file ("name: 30.77% Speed: 0.46M/S"), at most one every two seconds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

// The progress line rule of one file, apart from the clock and the console so it can be driven
// step by step: a line when more than 2 s have passed since the last one.
class ProgressMeter {
 public:
  // length: the file's declared size; count: bytes it holds already; now: seconds.
  ProgressMeter(std::string name, double length, long long count, double now)
      : name_(std::move(name)), length_(length), count_(count), count_at_last_line_(count), last_line_time_(now) {}

  // Records size more bytes at time now; returns the line to print, if one is due.
  std::optional<std::string> onPiece(std::size_t size, double now);
  // Records that a line went out at time now, so the next one comes 2 s after it.
  void linePrinted(double now) { last_line_time_ = now; }

  const std::string& name() const { return name_; }
  double length() const { return length_; }
  long long count() const { return count_; }

 private:
  std::string name_;
  double length_;
  long long count_;
  long long count_at_last_line_;
  double last_line_time_;
};
