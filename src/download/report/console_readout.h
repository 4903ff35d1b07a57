// console_readout.h: the download reporter of a terminal: one line per file in flight rewritten in place twice a second, a total line under them, and the lines that stay (each file's last line, retries, skips, failures, the closing line).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download/download_reporter.h"
#include "download/monotonic_clock.h"
#include "download/report/transfer_summary.h"

// The terminal the readout is drawn on.
struct ScreenSize {
  int columns = 80;
  int rows = 24;
};

// Where the readout goes; every call is one whole write under the console's lock.
struct ReadoutOutput {
  LineSink print;                                                  // a line that stays, above the live ones
  // The live lines, replaced whole, and the lines left in their place if an ending signal
  // (Ctrl+C) ends the program while they show.
  std::function<void(const std::vector<std::string>& lines, const std::vector<std::string>& left_on_ending)> show_live;
  std::function<ScreenSize()> screen;                              // the terminal's size now
  LineSink print_error{};  // a failure line, above the live ones; none: print takes it
};

// Room enough for any line: nothing shortened.
constexpr std::size_t kWholeLine = 100000;

// Bytes received over the last two seconds, in bytes per second.
class SpeedWindow {
 public:
  void add(double now, std::uint64_t count);
  double bytesPerSecond() const;

 private:
  std::deque<std::pair<double, std::uint64_t>> samples_;
};

// The words of the lines, apart from the clock and the terminal. Sizes in bytes, speeds in bytes per
// second, columns the room on the line. A file in flight:
// "name: 39.6% 1.50/3.00 MiB 512 KiB/s 剩余 0:03 ×4" (×N: on N connections). Where the room is short the
// name is shortened in the middle first, then the pieces go, the least needed first (×N, the bytes,
// the time left, the speed); the percentage stays, and the line is cut only past that.
std::string fileReadoutLine(const std::string& name, std::optional<std::uint64_t> total, std::uint64_t count,
                            double speed, int connections = 1, std::size_t columns = kWholeLine);
// What a file's line that stays says of it: "已完成", "(done)", its size ("" for none).
struct FileState {
  std::string words;
  std::string english;
  std::string size;
};
FileState doneState(std::uint64_t bytes);
FileState failedState();
FileState interruptedState();

// A file's line that stays, "name: 39.6% 已完成 (done) 3.00 MiB": where the room is short the name
// is shortened in the middle (its episode number and extension kept) down to 20 columns, then the
// English words go, the size, the percentage; the state stays, and the line is cut only past
// that, so it never wraps.
std::string fileStateLine(const std::string& name, std::optional<std::uint64_t> total, std::uint64_t count,
                          const FileState& state, std::size_t columns = kWholeLine);
std::string totalReadoutLine(int files_done, int files, std::uint64_t bytes_done, std::uint64_t bytes_known,
                             double speed, std::size_t columns = kWholeLine);

// Retries, skips, failures and the closing line are printed above the live lines as every console
// reporter prints them (download_lines.h); the progress of each file is drawn in place.
class ConsoleReadout : public DownloadReporter {
 public:
  // ticking: redraw twice a second on a thread of its own; off in tests, which call refresh().
  explicit ConsoleReadout(ReadoutOutput output, std::function<double()> clock = monotonicSeconds,
                          bool ticking = true);
  ~ConsoleReadout() override;

  void phaseStarted(int files) override;
  void fileStarted(FileId file, const std::string& name, std::optional<std::uint64_t> total,
                   std::uint64_t have) override;
  void fileConnections(FileId file, int connections) override;
  void fileProgress(FileId file, std::size_t bytes) override;
  void fileFinished(FileId file) override;
  void fileSkipped(FileId file, const std::string& name) override;
  void fileKept(FileId file, const std::string& name) override;
  void fileRetrying(FileId file, const std::string& name, int attempt, int max_attempts,
                    const std::string& reason) override;
  void fileFailed(FileId file, const std::string& reason) override;
  void videoFailed(const std::string& reason) override;
  void phaseFinished(int failed, int total, const std::string& folder) override;
  void runFinished() override;

  // Composes the live lines for the terminal's present width and shows them.
  void refresh();

 private:
  struct FileShown {
    std::string name;
    std::optional<std::uint64_t> total;
    std::uint64_t count = 0;
    int connections = 1;
    SpeedWindow speed;
  };
  void startTicker();
  void stopTicker();
  void endFile(FileId file, const FileState& state);  // under mutex_
  void refreshLocked();

  ReadoutOutput output_;
  std::function<double()> clock_;
  const bool ticking_;
  std::mutex mutex_;
  std::map<FileId, FileShown> in_flight_;  // in flight, in the order they started
  int file_count_ = 0;
  int files_done_ = 0;
  std::uint64_t bytes_done_ = 0;   // of the files that ended, and received in flight
  std::uint64_t bytes_known_ = 0;  // the declared sizes of every file seen
  std::uint64_t received_ = 0;     // this run's bytes, for the overall speed
  SpeedWindow speed_;
  TransferTallies tallies_{clock_};
  std::thread ticker_;
  std::condition_variable tick_;
  bool ticker_stop_ = false;
};
