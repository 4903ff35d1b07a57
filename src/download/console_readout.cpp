// console_readout.cpp: the terminal's live readout: files in flight and the total, redrawn twice a second.
#include "download/console_readout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "download/download_lines.h"
#include "download/format_float.h"
#include "text.h"

namespace {

constexpr double kSpeedWindowSeconds = 2;
constexpr auto kRedrawEvery = std::chrono::milliseconds(500);

// "512.00K", "3.00M": megabytes as the speeds are, kilobytes below one.
std::string megabytes(std::uint64_t bytes) {
  if (bytes > 0 && bytes < 1024 * 1024) return formatFloat(static_cast<double>(bytes) / 1024) + "K";
  return formatFloat(static_cast<double>(bytes) / 1024 / 1024) + "M";
}

std::string speedText(double bytes_per_second) { return "Speed: " + formatFloat(bytes_per_second / 1024 / 1024) + "M/S"; }

// A terminal writes its last column and then wraps on some systems: a line stays one column short.
// Its outside text is made safe first, so the width measured is the width shown.
std::string fitted(const std::string& line, const ScreenSize& screen) {
  return cutToWidth(terminalText(line), static_cast<std::size_t>(std::max(1, screen.columns - 1)));
}

}  // namespace

void SpeedWindow::add(double now, std::uint64_t count) {
  samples_.emplace_back(now, count);
  // Keep one sample at least two seconds old, so the window spans two seconds once it can.
  while (samples_.size() > 2 && now - samples_[1].first >= kSpeedWindowSeconds) samples_.pop_front();
}

double SpeedWindow::bytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const double seconds = samples_.back().first - samples_.front().first;
  if (seconds <= 0) return 0;
  return static_cast<double>(samples_.back().second - samples_.front().second) / seconds;
}

std::string fileStateLine(const std::string& name, std::optional<std::uint64_t> total, std::uint64_t count,
                          const std::string& words) {
  // Today's words: "name: 39.58% Speed: 0.59M/S"; without a declared size, the bytes so far.
  const std::string done = total && *total > 0 ? formatFloat(static_cast<double>(count) / *total * 100) + "%"
                                               : megabytes(count);
  return name + ": " + done + " " + words;
}

std::string fileReadoutLine(const std::string& name, std::optional<std::uint64_t> total, std::uint64_t count,
                            double speed, int connections) {
  std::string words = speedText(speed);
  if (connections > 1) words += " \u00d7" + std::to_string(connections);
  return fileStateLine(name, total, count, words);
}

std::string formatDuration(double seconds) {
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

std::string totalReadoutLine(int files_done, int files, std::uint64_t bytes_done, std::uint64_t bytes_known,
                             double speed) {
  std::string left = "--:--";
  if (speed > 0 && bytes_known >= bytes_done) left = formatDuration(static_cast<double>(bytes_known - bytes_done) / speed);
  return "共 (total) " + std::to_string(files_done) + "/" + std::to_string(files) + " 个文件 (files)  " +
         megabytes(bytes_done) + "/" + megabytes(bytes_known) + "  " + speedText(speed) + "  剩余 (left) " + left;
}

ConsoleReadout::ConsoleReadout(ReadoutOutput output, std::function<double()> clock, bool ticking)
    : output_(std::move(output)), clock_(std::move(clock)), ticking_(ticking) {
  // The lines that stay carry names and reasons from outside: each passes terminalText.
  output_.print = [print = std::move(output_.print)](const std::string& line) { print(terminalText(line)); };
}

ConsoleReadout::~ConsoleReadout() {
  stopTicker();
  // A phase that ended by a failure leaves no live lines under the report that follows.
  output_.show_live({}, {});
}

void ConsoleReadout::startTicker() {
  if (!ticking_ || ticker_.joinable()) return;
  ticker_stop_ = false;
  ticker_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!tick_.wait_for(lock, kRedrawEvery, [this] { return ticker_stop_; })) refreshLocked();
  });
}

void ConsoleReadout::stopTicker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticker_stop_ = true;
  }
  tick_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ConsoleReadout::phaseStarted(int files) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_count_ = files;
  in_flight_.clear();
  files_done_ = 0;
  bytes_done_ = bytes_known_ = received_ = 0;
  speed_ = SpeedWindow();
  speed_.add(clock_(), 0);
  startTicker();
}

void ConsoleReadout::fileStarted(FileId file, const std::string& name, std::optional<std::uint64_t> total,
                                 std::uint64_t have) {
  std::lock_guard<std::mutex> lock(mutex_);
  in_flight_.erase(file);  // a start over begins the file's count again
  FileShown& shown = in_flight_[file];
  shown.name = name;
  shown.total = total;
  shown.count = have;
  shown.speed.add(clock_(), have);
  startTicker();
}

void ConsoleReadout::fileConnections(FileId file, int connections) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto shown = in_flight_.find(file);
  if (shown != in_flight_.end()) shown->second.connections = connections;
}

void ConsoleReadout::fileProgress(FileId file, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_ += bytes;
  auto shown = in_flight_.find(file);
  if (shown != in_flight_.end()) shown->second.count += bytes;
}

void ConsoleReadout::endFile(FileId file, const std::string& words) {
  auto shown = in_flight_.find(file);
  if (shown == in_flight_.end()) return;
  const FileShown& f = shown->second;
  output_.print(fitted(fileStateLine(f.name, f.total, f.count, words), output_.screen()));
  in_flight_.erase(shown);
}

void ConsoleReadout::fileFinished(FileId file) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++files_done_;
  auto shown = in_flight_.find(file);
  if (shown == in_flight_.end()) return;
  bytes_done_ += shown->second.count;
  bytes_known_ += shown->second.total.value_or(shown->second.count);
  endFile(file, "已完成 (done) " + megabytes(shown->second.count));
  refreshLocked();
}

void ConsoleReadout::fileSkipped(FileId file, const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++files_done_;
  }
  output_.print(skippedLine(name));
}

void ConsoleReadout::fileRetrying(FileId, const std::string& name, int attempt, int max_attempts,
                                  const std::string& reason) {
  output_.print(retryingLine(name, attempt, max_attempts, reason));
}

void ConsoleReadout::videoFailed(const std::string& reason) { output_.print(videoFailureLine(reason)); }

void ConsoleReadout::fileFailed(FileId file, const std::string&) {
  // The video's failure line gives the reason.
  std::lock_guard<std::mutex> lock(mutex_);
  endFile(file, "失败 (failed)");
  refreshLocked();
}

void ConsoleReadout::phaseFinished(int failed, int total) {
  stopTicker();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    in_flight_.clear();
    output_.show_live({}, {});
  }
  output_.print(closingLine(failed, total));
}

void ConsoleReadout::refresh() {
  std::lock_guard<std::mutex> lock(mutex_);
  refreshLocked();
}

void ConsoleReadout::refreshLocked() {
  const double now = clock_();
  const ScreenSize screen = output_.screen();
  speed_.add(now, received_);
  std::uint64_t done = bytes_done_, known = bytes_known_;
  std::vector<std::string> lines;
  // Ctrl+C now: every file in flight keeps its line as it stands, the total goes.
  std::vector<std::string> left_on_ending;
  // The total line and one row to spare stay on the screen whatever the number of files.
  const std::size_t room = static_cast<std::size_t>(std::max(1, screen.rows - 2));
  for (auto& [id, f] : in_flight_) {
    f.speed.add(now, f.count);
    done += f.count;
    known += f.total.value_or(f.count);
    if (lines.size() < room) lines.push_back(fitted(fileReadoutLine(f.name, f.total, f.count, f.speed.bytesPerSecond(), f.connections), screen));
    left_on_ending.push_back(fitted(fileStateLine(f.name, f.total, f.count, "已中断 (interrupted)"), screen));
  }
  lines.push_back(fitted(totalReadoutLine(files_done_, std::max(file_count_, files_done_ + static_cast<int>(in_flight_.size())),
                                          done, known, speed_.bytesPerSecond()),
                         screen));
  output_.show_live(lines, left_on_ending);
}
