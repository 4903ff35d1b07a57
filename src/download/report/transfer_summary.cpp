// transfer_summary.cpp: the tallies of a link and of the run, and their line.
#include "download/report/transfer_summary.h"

#include <algorithm>

#include "common/messages.h"
#include "download/report/byte_units.h"

// Adds up reporter events per link and folds each finished link into the run's totals. A phase
// start clears the link's tally and notes the time; its end fixes failures and duration, adds them
// to the run and returns the line.
std::string summaryLine(const TransferTally& t, bool whole_run) {
  std::string line = whole_run ? bilingual("全部链接汇总", "all links") : bilingual("汇总", "summary");
  line += ": " + std::to_string(t.done) + " 个文件完成 (files done)";
  if (t.skipped > 0) line += ", " + std::to_string(t.skipped) + " 个已存在 (there already)";
  line += ", " + std::to_string(t.failed) + " 个失败 (failed), " + formatBytes(t.bytes) + ", 用时 (time) " +
          formatDuration(t.seconds);
  // An average over less than a tenth of a second says nothing.
  line += ", 平均 (average) " + (t.seconds >= 0.1 ? formatSpeed(static_cast<double>(t.bytes) / t.seconds) : std::string("--"));
  return line;
}

void TransferTallies::phaseStarted() {
  phase_ = TransferTally();
  started_ = clock_();
}

std::string TransferTallies::phaseFinished(int failed_videos) {
  // The larger count is taken, not the sum, because a failed file and its failed video can be the
  // same failure: 1 file and 2 videos give 2.
  phase_.failed = std::max(phase_.failed, failed_videos);
  // Set before the additions below, so the run's time is the sum of its phases and leaves out the
  // gaps between them.
  phase_.seconds = clock_() - started_;
  run_.done += phase_.done;
  run_.skipped += phase_.skipped;
  run_.failed += phase_.failed;
  run_.bytes += phase_.bytes;
  run_.seconds += phase_.seconds;
  ++phases_;
  return summaryLine(phase_, false);
}

std::optional<std::string> TransferTallies::runFinished() const {
  if (phases_ < 2) return std::nullopt;
  return summaryLine(run_, true);
}
