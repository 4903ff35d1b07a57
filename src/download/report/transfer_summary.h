// transfer_summary.h: what a link's downloads came to, and the whole run's (files done, already there
// and failed, bytes, time, average speed), counted from a reporter's events, and the line that says it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct TransferTally {
  int done = 0;     // whole under their names, those already there included
  int skipped = 0;  // of done: already there, not fetched
  int failed = 0;
  std::uint64_t bytes = 0;  // received in this run
  double seconds = 0;       // from the phase's start to its end
};

// "汇总 (summary): 3 个文件完成 (files done), 0 个失败 (failed), 12.0 MiB, 用时 (time) 0:24, 平均 (average) 512 KiB/s";
// whole_run: the run's line after several links, "全部链接汇总 (all links): ...".
std::string summaryLine(const TransferTally& tally, bool whole_run);

// Counts one reporter's events into the link's tally and the run's; the reporter calls it under its lock.
class TransferTallies {
 public:
  explicit TransferTallies(std::function<double()> clock) : clock_(std::move(clock)) {}

  void phaseStarted();
  void fileDone() { ++phase_.done; }
  void fileSkipped() { ++phase_.done, ++phase_.skipped; }
  void fileFailed() { ++phase_.failed; }
  void received(std::uint64_t bytes) { phase_.bytes += bytes; }
  // The link's line; failed_videos counts too where a video failed before any of its files began.
  std::string phaseFinished(int failed_videos);
  // The run's line, when more than one link downloaded.
  std::optional<std::string> runFinished() const;

 private:
  std::function<double()> clock_;
  double started_ = 0;
  TransferTally phase_, run_;
  int phases_ = 0;
};
