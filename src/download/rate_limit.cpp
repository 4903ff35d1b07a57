// rate_limit.cpp: the run's shared bucket and the rate's text.
#include "download/rate_limit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include "common/messages.h"

namespace {

// After a pause (between files, a retry's wait) the run may catch up this much at once, so
// short gaps do not lower the average; no more, so the cap holds over a few seconds too.
constexpr double kCatchUpSeconds = 0.1;

}  // namespace

double RateLimiter::take(std::uint64_t bytes) {
  const double now = clock_();
  if (!started_) {
    started_ = true;
    next_free_ = now;
  }
  next_free_ = std::max(next_free_, now - kCatchUpSeconds) + static_cast<double>(bytes) / rate_;
  return std::max(0.0, next_free_ - now);
}

std::uint64_t parseRate(const std::string& text) {
  const auto bad = [&] {
    return std::runtime_error(bilingual("不是速度", "not a rate") + ": \"" + text +
                              "\"; " + bilingual("每秒字节数，可带 K、M 或 G (1024 进制)", "bytes per second, K, M or G may follow (1024-based)") + ", " +
                              bilingual("如", "e.g.") + " 2M");
  };
  std::size_t digits = 0;
  while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.'))
    ++digits;
  const std::string number = text.substr(0, digits), unit = text.substr(digits);
  if (number.empty() || number.front() == '.' || number.back() == '.' ||
      std::count(number.begin(), number.end(), '.') > 1)
    throw bad();
  // Every unit is 1024-based, as in wget and aria2: "2M", "2m", "2MB" and "2MiB" are one rate.
  std::string lower;
  for (char c : unit) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.size() >= 2 && lower.back() == 'b') lower.pop_back();
  if (lower.size() == 2 && lower.back() == 'i') lower.pop_back();
  double scale = 1;
  if (lower == "k") scale = 1024;
  else if (lower == "m") scale = 1024.0 * 1024;
  else if (lower == "g") scale = 1024.0 * 1024 * 1024;
  else if (!lower.empty() && unit != "B" && unit != "b") throw bad();
  const double rate = std::stod(number) * scale;
  if (rate > 1e15) throw bad();
  if (rate > 0 && rate < 1) throw bad();  // less than a byte a second
  return static_cast<std::uint64_t>(std::llround(rate));
}
