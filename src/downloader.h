// downloader.h: streams one address to one file, printing a progress line every two seconds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Fixed-point with exactly two decimals: 0 -> "0.00", 30.769 -> "30.77".
std::string formatFloat(double num);

// The progress rule of one download, apart from the clock and the console so it
// can be driven step by step.
struct ProgressMeter {
  std::string name;
  double length = 0;     // declared body size
  long long count = 0;   // bytes written so far
  long long count_tmp = 0;  // count at the last line
  double time1 = 0;      // seconds: start, then time of the last line

  // Records a written piece at time now; returns the line to print when more than
  // 2 s have passed since the last one. The caller then sets time1 after printing.
  std::optional<std::string> onPiece(std::size_t size, double now);
};

// GET url and write the body to path + name as it arrives. Throws on a status
// outside 200-299, a missing content-length (both before the file is created),
// and on connection, TLS, transfer or file errors (a partial file stays).
void downloadFile(const std::string& url, const std::string& path, const std::string& name);
