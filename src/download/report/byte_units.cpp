// byte_units.cpp: the 1024-based units of the readout and the summaries.
#include "download/report/byte_units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Turns byte counts, speeds and durations into short text; sizes and speeds both pass through
// scaled, and formatBytesOf takes formatBytes results apart at their space to write a shared unit
// once.
const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};

// The value in its unit, with fewer decimals as it grows, so a line keeps its width.
std::string scaled(double value) {
  int unit = 0;
  // Stops at the last unit, so larger values stay in TiB.
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", value);
  } else {
    // Decimals are chosen before rounding: 9.999 KiB prints as "10.00 KiB".
    const int decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, kUnits[unit]);
  }
  return text;
}

}  // namespace

std::string formatBytes(std::uint64_t bytes) { return scaled(static_cast<double>(bytes)); }

// The comparison also fails for NaN, which therefore shows as zero.
std::string formatSpeed(double bytes_per_second) { return scaled(bytes_per_second > 0 ? bytes_per_second : 0) + "/s"; }

std::string formatBytesOf(std::uint64_t done, std::uint64_t total) {
  const std::string of = formatBytes(done), whole = formatBytes(total);
  const std::size_t space = of.rfind(' '), whole_space = whole.rfind(' ');
  if (of.substr(space) == whole.substr(whole_space)) return of.substr(0, space) + "/" + whole;
  return of + "/" + whole;
}

std::string formatDuration(double seconds) {
  // Rounding comes before the split into fields, so 59.6 seconds gives "1:00" and not "0:60";
  // negative input becomes "0:00".
  const long long whole = std::llround(std::max(0.0, seconds));
  const long long hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, rest);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, rest);
  }
  return text;
}
