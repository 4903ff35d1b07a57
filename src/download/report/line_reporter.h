// line_reporter.h: the download reporter of a console that is no terminal: a progress line per file every two seconds and one when it is saved, one line per retry, skip and failure, what the link came to, and the closing line.
#pragma once

#include <map>
#include <mutex>

#include "download/download_reporter.h"
#include "download/monotonic_clock.h"
#include "download/progress_meter.h"
#include "download/report/transfer_summary.h"

class LineDownloadReporter : public DownloadReporter {
 public:
  // print takes each whole line, its outside text (names, reasons) through terminalText; clock
  // gives seconds (a steady clock, or a fake one in tests).
  // errors takes the failure lines (a video's, the closing line of a phase with failures); none:
  // they go to print too.
  explicit LineDownloadReporter(LineSink print, std::function<double()> clock = monotonicSeconds,
                                LineSink errors = {});

  void fileStarted(FileId file, const std::string& name, std::optional<std::uint64_t> total,
                   std::uint64_t have) override;
  void fileProgress(FileId file, std::size_t bytes) override;
  void fileFinished(FileId file) override;
  void fileSkipped(FileId file, const std::string& name) override;
  void fileKept(FileId file, const std::string& name) override;
  void fileRetrying(FileId file, const std::string& name, int attempt, int max_attempts,
                    const std::string& reason) override;
  void fileFailed(FileId file, const std::string& reason) override;
  void videoFailed(const std::string& reason) override;
  void phaseStarted(int files) override;
  void phaseFinished(int failed, int total, const std::string& folder) override;
  void runFinished() override;

 private:
  LineSink print_;
  LineSink errors_;
  std::function<double()> clock_;
  std::mutex mutex_;
  std::map<FileId, ProgressMeter> meters_;
  TransferTallies tallies_{clock_};
};
