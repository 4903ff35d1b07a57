// format_float.cpp: two decimals, whatever the C locale.
#include "common/format_float.h"

#include <charconv>
#include <cstdio>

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
