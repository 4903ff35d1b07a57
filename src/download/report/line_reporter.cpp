// line_reporter.cpp: the console's download lines, composed whole and handed to the line sink.
#include "download/report/line_reporter.h"

#include "common/text.h"
#include "download/report/console_readout.h"
#include "download/report/download_lines.h"

namespace {

// The progress rule counts in pieces this size, as the line's timing always has.
constexpr std::size_t kPieceSize = 512;

}  // namespace

// Both sinks are wrapped so that terminalText runs on the whole composed line. Without an error
// sink, errors_ copies print_, which works because print_ is declared, and so initialised, before
// it. tallies_ likewise copies clock_ and must stay declared after it.
LineDownloadReporter::LineDownloadReporter(LineSink print, std::function<double()> clock, LineSink errors)
    : print_([print = std::move(print)](const std::string& line) { print(terminalText(line)); }),
      errors_(errors ? [errors = std::move(errors)](const std::string& line) { errors(terminalText(line)); } : print_),
      clock_(std::move(clock)) {}

void LineDownloadReporter::fileStarted(FileId file, const std::string& name, std::optional<std::uint64_t> total,
                                       std::uint64_t have) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An id that starts again gets a fresh meter in place of its old one, with the bytes it already
  // has and a new start time. An unknown total is stored as 0, which fileFinished turns back into
  // "no total".
  meters_.insert_or_assign(file, ProgressMeter(name, static_cast<double>(total.value_or(0)),
                                               static_cast<long long>(have), clock_()));
}

void LineDownloadReporter::fileProgress(FileId file, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the meter lookup, so bytes of a file without a meter still reach the link's
  // total.
  tallies_.received(bytes);
  auto meter = meters_.find(file);
  if (meter == meters_.end()) return;
  // One delivery is fed to the meter in steps: 1300 bytes go in as 512, 512 and 276, and a line
  // may come due after any of them.
  for (std::size_t offset = 0; offset < bytes; offset += kPieceSize) {
    if (auto line = meter->second.onPiece(std::min(kPieceSize, bytes - offset), clock_())) {
      // Printed with mutex_ held, so the sink must not call back into this reporter: the mutex is
      // not recursive.
      print_(*line);
      meter->second.linePrinted(clock_());  // after printing, so its time is not counted
    }
  }
}

void LineDownloadReporter::fileFinished(FileId file) {
  std::lock_guard<std::mutex> lock(mutex_);
  tallies_.fileDone();
  auto meter = meters_.find(file);
  // The file is tallied as done even without a meter; only its closing line is left out.
  if (meter == meters_.end()) return;
  // Each saved file named once, where its progress lines end.
  const ProgressMeter& m = meter->second;
  const auto count = static_cast<std::uint64_t>(m.count());
  const std::optional<std::uint64_t> total =
      m.length() > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(m.length())) : std::nullopt;
  print_(fileStateLine(m.name(), total, count, doneState(count)));
  // Must come after the print, since m refers into the erased entry.
  meters_.erase(meter);
}

void LineDownloadReporter::fileSkipped(FileId, const std::string& name) {
  {
    // The lock covers the tally alone and is released before the sink runs.
    std::lock_guard<std::mutex> lock(mutex_);
    tallies_.fileSkipped();
  }
  print_(skippedLine(name));
}

void LineDownloadReporter::fileKept(FileId, const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A kept file is tallied like a skipped one, under both done and skipped; only its printed
    // line differs.
    tallies_.fileSkipped();
  }
  print_(keptLine(name));
}

void LineDownloadReporter::fileRetrying(FileId, const std::string& name, int attempt, int max_attempts,
                                        const std::string& reason) {
  print_(retryingLine(name, attempt, max_attempts, reason));
}

void LineDownloadReporter::fileFailed(FileId file, const std::string&) {
  // The video's failure line says it.
  std::lock_guard<std::mutex> lock(mutex_);
  tallies_.fileFailed();
  // Drops the meter without a line; an id that has none is no error.
  meters_.erase(file);
}

void LineDownloadReporter::videoFailed(const std::string& reason) { errors_(videoFailureLine(reason)); }

void LineDownloadReporter::phaseStarted(int) {
  std::lock_guard<std::mutex> lock(mutex_);
  tallies_.phaseStarted();
}

void LineDownloadReporter::phaseFinished(int failed, int total, const std::string& folder) {
  std::string summary;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closes the link's tally and adds it to the run's, so this must happen once per phase and
    // before runFinished.
    summary = tallies_.phaseFinished(failed);
  }
  // The closing line stays the last: what the link came to comes before it.
  print_(summary);
  (failed == 0 ? print_ : errors_)(closingLine(failed, total, folder));
}

void LineDownloadReporter::runFinished() {
  std::optional<std::string> line;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    line = tallies_.runFinished();
  }
  // Empty when fewer than two phases finished, as the run's line would only repeat the link's.
  if (line) print_(*line);
}
