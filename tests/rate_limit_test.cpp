// rate_limit_test.cpp: the run's rate cap on a clock the test moves, and the text of a rate.
#include "download/rate_limit.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(RateLimitTest, EveryTakerWaitsItsTurnAndAPauseCatchesUpATenthOfASecond) {
  double now = 0;
  RateLimiter limiter(1000, [&] { return now; });
  EXPECT_NEAR(limiter.take(500), 0.5, 1e-9);
  EXPECT_NEAR(limiter.take(500), 1.0, 1e-9) << "a second connection queues behind the first";
  now = 0.8;
  // The two earlier takes book the 1000 bytes/s up to 1.0 s. These 100 bytes end at 1.1 s, which
  // is 0.3 s after 0.8.
  EXPECT_NEAR(limiter.take(100), 0.3, 1e-9);
  now = 5;
  // Idle time counts back to 4.9 s at most, so 100 bytes end at 5.0 with no wait and the next 200
  // at 5.2.
  EXPECT_NEAR(limiter.take(100), 0.0, 1e-9) << "after a pause, a tenth of a second's bytes at once";
  EXPECT_NEAR(limiter.take(200), 0.2, 1e-9);
}

TEST(RateLimitTest, RateText) {
  const std::pair<const char*, std::uint64_t> good[] = {
      {"0", 0}, {"1", 1}, {"2M", 2 * kMiB}, {"1k", 1024}, {"1.5K", 1536}, {"0.5m", kMiB / 2},
      // wget's and aria2's forms, all 1024-based.
      {"2MB", 2 * kMiB}, {"1G", 1024 * kMiB}, {"2KiB", 2048}, {"100B", 100}};
  for (const auto& [text, rate] : good) EXPECT_EQ(parseRate(text), rate) << text;
  // "0.5" has no unit and would be half a byte. The last entry is refused although its value,
  // about 1.05e17, fits in 64 bits.
  for (const char* bad : {"", "M", "1.", ".5", "2T", "2BB", "2KBB", "1e3", "-1", " 2M", "2 M", "0.5", "99999999999M"})
    EXPECT_THROW(parseRate(bad), std::runtime_error) << bad;
}

}  // namespace
