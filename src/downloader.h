// downloader.h: downloads one address to one file through "<file>.part", resuming, retrying and
// splitting it over several connections, printing a progress line every two seconds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

class ConnectionSlot;

// The longest ending the download adds to a file's name for its working files
// (".part.state.new"): a final name must leave this much room under the file system's limit.
constexpr std::size_t kWorkingSuffixBytes = 15;

// Fixed-point with exactly two decimals: 0 -> "0.00", 30.769 -> "30.77".
std::string formatFloat(double num);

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

  long long count() const { return count_; }

 private:
  std::string name_;
  double length_;
  long long count_;
  long long count_at_last_line_;
  double last_line_time_;
};

// Downloads url to path + name on slot, and on more slots of its budget when they are free and
// the file is large. The bytes go to path + name + ".part", renamed to the final name once whole.
// A final file of the declared size is skipped (one line says so); a .part is resumed. Passing
// faults are retried as the budget's policy says, each retry announced on one line. Throws, with
// the path in the message, when the file cannot be had; the .part then stays for a later run.
void downloadFile(const std::string& url, const std::string& path, const std::string& name, ConnectionSlot& slot);

// The same on a budget of its own with one slot.
void downloadFile(const std::string& url, const std::string& path, const std::string& name);
