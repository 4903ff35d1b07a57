// progress_meter_test.cpp: the two-second progress rule of one file, driven step by step.
#include "download/progress_meter.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Drives a meter the way downloadFile does: 512-byte pieces, each line recorded as printed.
struct MeterRun {
  std::vector<std::string> lines;
  std::vector<double> times;
};
MeterRun drive(ProgressMeter& meter, std::size_t total, const std::function<double(std::size_t)>& timeOfPiece) {
  MeterRun run;
  std::size_t pieces = (total + 511) / 512;
  for (std::size_t k = 1; k <= pieces; ++k) {
    double now = timeOfPiece(k);
    if (auto line = meter.onPiece(std::min<std::size_t>(512, total - (k - 1) * 512), now)) {
      run.lines.push_back(*line);
      run.times.push_back(now);
      meter.linePrinted(now);
    }
  }
  return run;
}

TEST(ProgressMeterTest, EvenRateGivesALineJustAfterEveryTwoSeconds) {
  const std::size_t total = 3 * 1024 * 1024;
  const double duration = 6.5;
  ProgressMeter meter("a.mp4", static_cast<double>(total), 0, 0);
  MeterRun run = drive(meter, total, [&](std::size_t k) { return k * duration / (total / 512); });

  // Hand-computed: the first piece past 2 s is number 1891 of 6144 (30.78 %), and
  // each later line comes 1890 or 1891 pieces after the one before.
  ASSERT_EQ(run.lines, (std::vector<std::string>{"a.mp4: 30.78% Speed: 0.46M/S", "a.mp4: 61.56% Speed: 0.46M/S",
                                                 "a.mp4: 92.33% Speed: 0.46M/S"}));
  for (std::size_t i = 0; i < run.times.size(); ++i) {
    EXPECT_GT(run.times[i], 2.0 * (i + 1));
    EXPECT_LT(run.times[i], 2.0 * (i + 1) + 0.01);
  }
  // Every piece was counted: the next line, long after, says the file is whole.
  EXPECT_EQ(meter.onPiece(0, 100.0).value_or("").rfind("a.mp4: 100.00%", 0), 0u);
}

TEST(ProgressMeterTest, FastFileGivesNoLine) {
  const std::size_t total = 3 * 1024 * 1024 + 100;
  ProgressMeter meter("fast.mp4", static_cast<double>(total), 0, 50.0);
  MeterRun run = drive(meter, total, [](std::size_t k) { return 50.0 + k * 1e-4; });
  EXPECT_TRUE(run.lines.empty());
  EXPECT_EQ(meter.onPiece(0, 100.0).value_or("").rfind("fast.mp4: 100.00%", 0), 0u);
}

TEST(ProgressMeterTest, ExactlyTwoSecondsIsNotEnough) {
  ProgressMeter meter("b.srt", 4096, 0, 1.0);
  EXPECT_FALSE(meter.onPiece(512, 3.0));
  auto line = meter.onPiece(512, 3.0 + 1e-9);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "b.srt: 25.00% Speed: 0.00M/S");
}

TEST(ProgressMeterTest, SpeedCountsTheBytesSinceTheLastLineAndStartsFromWhatTheFileHeld) {
  // A resumed file starts at the bytes its .part held: they count for the percentage, not the speed.
  const double mib = 1024 * 1024;
  ProgressMeter meter("r.mp4", 8 * mib, static_cast<long long>(2 * mib), 0);
  auto first = meter.onPiece(static_cast<std::size_t>(2 * mib), 2.5);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "r.mp4: 50.00% Speed: 1.00M/S");
  meter.linePrinted(2.6);
  EXPECT_FALSE(meter.onPiece(static_cast<std::size_t>(mib), 4.6)) << "2 s after the printed line, not the piece";
  auto second = meter.onPiece(0, 4.7);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "r.mp4: 62.50% Speed: 0.50M/S");
}

TEST(ProgressMeterTest, MoreBytesThanDeclaredGoPastOneHundredPercent) {
  // 1 MiB declared, 3 MiB delivered; the line comes 2.5 s in, yet the speed is
  // counted over the nominal 2 s: 3 MiB / 2 = 1.50.
  const std::size_t delivered = 3 * 1024 * 1024;
  ProgressMeter meter("c.mp4", 1024 * 1024, 0, 0);
  const std::size_t pieces = delivered / 512;
  MeterRun run = drive(meter, delivered, [&](std::size_t k) { return k < pieces ? 1.0 : 2.5; });
  EXPECT_EQ(run.lines, std::vector<std::string>{"c.mp4: 300.00% Speed: 1.50M/S"});
}

}  // namespace
