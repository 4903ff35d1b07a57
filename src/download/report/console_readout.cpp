// console_readout.cpp: the terminal's live readout: files in flight and the total, redrawn twice a second.
#include "download/report/console_readout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/text.h"
#include "download/report/byte_units.h"
#include "download/report/download_lines.h"

namespace {

constexpr double kSpeedWindowSeconds = 2;
constexpr auto kRedrawEvery = std::chrono::milliseconds(500);
// A name is shortened to no fewer columns than this before the numbers give way: a live line's
// numbers matter most while it lasts, a line that stays is there to name its file.
constexpr std::size_t kLeastName = 12;
constexpr std::size_t kLeastStayingName = 20;

// A terminal writes its last column and then wraps on some systems: a line stays one column short.
std::size_t roomOf(const ScreenSize& screen) { return static_cast<std::size_t>(std::max(1, screen.columns - 1)); }

// One piece of a line after its head; rank 0 is the last to go.
struct Piece {
  std::string text;
  int rank;
};

// head, then ": ", then the pieces in their order, in columns: the head shortened in the middle
// down to least columns first, then the pieces of the highest rank dropped, one rank at a time.
// With only rank 0 left and still no room, the head is shortened further, and the line is cut at
// last: no line is wider than the room, so none wraps.
// The head is outside text (a file name): made safe first, so the width measured is the width shown.
std::string fitted(const std::string& outside_head, const std::vector<Piece>& pieces, std::size_t columns,
                   std::size_t least = kLeastName) {
  const std::string head = terminalText(outside_head);
  const std::string separator = ": ";
  const std::size_t least_head = std::min(least, displayWidth(head));
  int top = 0;
  for (const Piece& piece : pieces) top = std::max(top, piece.rank);
  std::string tail;
  for (int keep = top; keep >= 0; --keep) {
    tail.clear();
    for (const Piece& piece : pieces)
      if (piece.rank <= keep) tail += (tail.empty() ? "" : " ") + piece.text;
    const std::size_t needed = displayWidth(tail) + separator.size();
    if (columns >= needed + least_head) return elideMiddle(head, columns - needed) + separator + tail;
  }
  // What rank 0 holds (a live line's percentage, a staying line's state) comes before the name's least.
  const std::size_t needed = displayWidth(tail) + separator.size();
  if (columns > needed) return elideMiddle(head, columns - needed) + separator + tail;
  return cutToWidth(elideMiddle(head, least_head) + separator + tail, columns);
}

// "39.6%", or without a declared size the bytes so far; rank 0 unless told.
Piece doneOf(std::optional<std::uint64_t> total, std::uint64_t count, int rank = 0) {
  if (!total || *total == 0) return {formatBytes(count), rank};
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", static_cast<double>(count) / static_cast<double>(*total) * 100);
  return {text, rank};
}

std::string leftOf(std::uint64_t done, std::uint64_t known, double speed) {
  if (speed <= 0 || known < done) return "--:--";
  return formatDuration(static_cast<double>(known - done) / speed);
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
                          const FileState& state, std::size_t columns) {
  std::vector<Piece> pieces{doneOf(total, count, 1), {state.words, 0}};
  if (!state.english.empty()) pieces.push_back({state.english, 3});
  if (!state.size.empty()) pieces.push_back({state.size, 2});
  return fitted(name, pieces, columns, kLeastStayingName);
}

FileState doneState(std::uint64_t bytes) { return {"已完成", "(done)", formatBytes(bytes)}; }
FileState failedState() { return {"失败", "(failed)", ""}; }
FileState interruptedState() { return {"已中断", "(interrupted)", ""}; }

std::string fileReadoutLine(const std::string& name, std::optional<std::uint64_t> total, std::uint64_t count,
                            double speed, int connections, std::size_t columns) {
  std::vector<Piece> pieces{doneOf(total, count)};
  if (total && *total > 0) pieces.push_back({formatBytesOf(count, *total), 3});
  pieces.push_back({formatSpeed(speed), 1});
  if (total && *total > 0) pieces.push_back({"剩余 " + leftOf(count, *total, speed), 2});
  if (connections > 1) pieces.push_back({"\u00d7" + std::to_string(connections), 4});
  return fitted(name, pieces, columns);
}

std::string totalReadoutLine(int files_done, int files, std::uint64_t bytes_done, std::uint64_t bytes_known,
                             double speed, std::size_t columns) {
  const std::string head = "共 (total)", count = std::to_string(files_done) + "/" + std::to_string(files);
  // Where even the words for files have no room, the count alone.
  const std::string words = count + " 个文件 (files)";
  const bool roomy = columns >= displayWidth(head) + 2 + displayWidth(words);
  return fitted(head,
                {{roomy ? words : count, 0},
                 {formatBytesOf(bytes_done, bytes_known), 3},
                 {formatSpeed(speed), 1},
                 {"剩余 (left) " + leftOf(bytes_done, bytes_known, speed), 2}},
                columns);
}

ConsoleReadout::ConsoleReadout(ReadoutOutput output, std::function<double()> clock, bool ticking)
    : output_(std::move(output)), clock_(std::move(clock)), ticking_(ticking) {
  // The lines that stay carry names and reasons from outside: each passes terminalText.
  output_.print = [print = std::move(output_.print)](const std::string& line) { print(terminalText(line)); };
  if (output_.print_error)
    output_.print_error = [print = std::move(output_.print_error)](const std::string& line) { print(terminalText(line)); };
  else
    output_.print_error = output_.print;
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
  tallies_.phaseStarted();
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
  tallies_.received(bytes);
  auto shown = in_flight_.find(file);
  if (shown != in_flight_.end()) shown->second.count += bytes;
}

void ConsoleReadout::endFile(FileId file, const FileState& state) {
  auto shown = in_flight_.find(file);
  if (shown == in_flight_.end()) return;
  const FileShown& f = shown->second;
  output_.print(fileStateLine(f.name, f.total, f.count, state, roomOf(output_.screen())));
  in_flight_.erase(shown);
}

void ConsoleReadout::fileFinished(FileId file) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++files_done_;
  tallies_.fileDone();
  auto shown = in_flight_.find(file);
  if (shown == in_flight_.end()) return;
  bytes_done_ += shown->second.count;
  bytes_known_ += shown->second.total.value_or(shown->second.count);
  endFile(file, doneState(shown->second.count));
  refreshLocked();
}

void ConsoleReadout::fileSkipped(FileId, const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++files_done_;
    tallies_.fileSkipped();
  }
  output_.print(skippedLine(name));
}

void ConsoleReadout::fileKept(FileId, const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++files_done_;
    tallies_.fileSkipped();
  }
  output_.print(keptLine(name));
}

void ConsoleReadout::fileRetrying(FileId, const std::string& name, int attempt, int max_attempts,
                                  const std::string& reason) {
  output_.print(retryingLine(name, attempt, max_attempts, reason));
}

void ConsoleReadout::videoFailed(const std::string& reason) { output_.print_error(videoFailureLine(reason)); }

void ConsoleReadout::fileFailed(FileId file, const std::string&) {
  // The video's failure line gives the reason.
  std::lock_guard<std::mutex> lock(mutex_);
  tallies_.fileFailed();
  endFile(file, failedState());
  refreshLocked();
}

void ConsoleReadout::phaseFinished(int failed, int total, const std::string& folder) {
  stopTicker();
  std::string summary;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    in_flight_.clear();
    output_.show_live({}, {});
    summary = tallies_.phaseFinished(failed);
  }
  // The closing line stays the last: what the link came to comes before it. Each is broken
  // between its parts where the terminal is narrower, never inside a word.
  const std::size_t room = roomOf(output_.screen());
  for (const std::string& line : brokenBetweenParts(summary, room)) output_.print(line);
  for (const std::string& line : brokenBetweenParts(closingLine(failed, total, folder), room))
    (failed == 0 ? output_.print : output_.print_error)(line);
}

void ConsoleReadout::runFinished() {
  std::optional<std::string> line;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    line = tallies_.runFinished();
  }
  if (!line) return;
  for (const std::string& part : brokenBetweenParts(*line, roomOf(output_.screen()))) output_.print(part);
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
    if (lines.size() < room)
      lines.push_back(fileReadoutLine(f.name, f.total, f.count, f.speed.bytesPerSecond(), f.connections, roomOf(screen)));
    left_on_ending.push_back(fileStateLine(f.name, f.total, f.count, interruptedState(), roomOf(screen)));
  }
  lines.push_back(totalReadoutLine(files_done_, std::max(file_count_, files_done_ + static_cast<int>(in_flight_.size())),
                                   done, known, speed_.bytesPerSecond(), roomOf(screen)));
  output_.show_live(lines, left_on_ending);
}
