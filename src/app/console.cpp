// console.cpp: the terminal console and its line-locked output, with the live lines below it.
#include "app/console.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/messages.h"
#include "common/text.h"
#include "platform/ending.h"
#include "platform/terminal.h"

namespace {

// The console's lock, and the thread that holds it: an ending action on that thread (its write
// found the output closed and ends the program) must not wait for it.
std::timed_mutex& consoleLock() {
  static std::timed_mutex lock;
  return lock;
}

std::atomic<std::thread::id>& consoleHolder() {
  static std::atomic<std::thread::id> holder;
  return holder;
}

class ConsoleGuard {
 public:
  ConsoleGuard() {
    consoleLock().lock();
    consoleHolder() = std::this_thread::get_id();
  }
  ~ConsoleGuard() {
    consoleHolder() = std::thread::id();
    consoleLock().unlock();
  }
  ConsoleGuard(const ConsoleGuard&) = delete;
  ConsoleGuard& operator=(const ConsoleGuard&) = delete;
};

// What the live lines' last drawing left on the screen (under consoleLock).
struct LiveLines {
  std::vector<std::string> shown;
  std::vector<std::string> left_on_ending;
};

LiveLines& liveLines() {
  static LiveLines lines;
  return lines;
}

// Whether any live line shows, for the ending action to read without the lock.
std::atomic<bool> g_live_showing{false};

void writeOrEnd(const std::string& text) {
  if (!writeConsoleOutput(text)) {
    // The reader of our output has gone (a closed pipe or terminal): nobody sees the run any
    // more, so it ends here, with the same clean-up as Ctrl+C, and status 1.
    consoleOutputClosed();
  }
}

// The rows the live lines take now: a terminal made narrower since they were drawn has wrapped
// them onto more rows, all of which must go, or stale pieces stay on the screen.
int rowsTaken(const std::vector<std::string>& lines) {
  const std::optional<TerminalSize> size = outputTerminalSize();
  const std::size_t columns = size && size->columns > 0 ? static_cast<std::size_t>(size->columns) : 0;
  int rows = 0;
  for (const std::string& line : lines) {
    const std::size_t width = displayWidth(line);
    rows += columns == 0 || width <= columns ? 1 : static_cast<int>((width + columns - 1) / columns);
  }
  return rows;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Writes text (to the error stream when error) above the live lines, under consoleLock.
// Every line printed or shown passes terminalText here: what came from outside (a title, a
// server's header, a page's error) never steers the terminal.
void writeAbove(const std::string& text, bool error) {
  const std::vector<std::string>& live = liveLines().shown;
  if (!live.empty()) eraseLinesAbove(rowsTaken(live));
  if (error) {
    writeConsoleError(terminalText(text));
  } else {
    writeOrEnd(terminalText(text));
  }
  if (!live.empty()) writeOrEnd(joinedLines(live));
}

void writeWhole(const std::string& text) {
  ConsoleGuard guard;
  writeAbove(text, false);
}

void dropLiveLines() {
  LiveLines& live = liveLines();
  if (live.shown.empty()) return;
  eraseLinesAbove(rowsTaken(live.shown));
  live = LiveLines();
  g_live_showing = false;
}

// The ending action: the live lines give way to the lines meant to stay, so the program ends on
// whole lines. Not on the thread that holds the console (its write found the output closed), and
// no longer than a second behind a write that a stopped terminal (Ctrl+S) holds: the program
// ends anyway.
void leaveLiveLines() {
  if (!g_live_showing || consoleHolder() == std::this_thread::get_id()) return;
  std::unique_lock<std::timed_mutex> lock(consoleLock(), std::defer_lock);
  if (!lock.try_lock_for(std::chrono::seconds(1))) return;
  LiveLines& live = liveLines();
  if (live.shown.empty()) return;
  eraseLinesAbove(rowsTaken(live.shown));
  // Not writeOrEnd: a closed output ends nothing more, the program is ending already.
  writeConsoleOutput(joinedLines(live.left_on_ending));
  live = LiveLines();
  g_live_showing = false;
}

}  // namespace

void showLiveLines(const std::vector<std::string>& lines, const std::vector<std::string>& left_on_ending) {
  // Registered once, before the console is taken: the ending runs it under the registry's lock.
  static const int ending = addEndingAction(leaveLiveLines);
  (void)ending;
  ConsoleGuard guard;
  if (endingRequested()) return;  // the program is ending: what stays is drawn, or is being drawn
  LiveLines& live = liveLines();
  if (!live.shown.empty()) eraseLinesAbove(rowsTaken(live.shown));
  live = LiveLines{};
  for (const std::string& line : lines) live.shown.push_back(terminalText(line));
  for (const std::string& line : left_on_ending) live.left_on_ending.push_back(terminalText(line));
  g_live_showing = !lines.empty();
  if (!lines.empty()) writeOrEnd(joinedLines(live.shown));
}

void printErrorText(const std::string& text) {
  ConsoleGuard guard;
  writeAbove(text, true);
}

std::string TerminalConsole::readReply(const std::string& statement) {
  {
    ConsoleGuard guard;
    dropLiveLines();
    writeOrEnd(terminalText(statement));
  }
  std::string line;
  if (!readConsoleLine(line)) {
    writeWhole("\n");  // end the prompt's line, so the report starts on its own
    throw std::runtime_error(bilingual("输入已结束，没有得到回答", "end of input at a question"));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void TerminalConsole::printLine(const std::string& line) { writeWhole(line + "\n"); }

void TerminalConsole::pause() {
  ConsoleGuard guard;
  if (endingRequested()) return;  // an interrupt has no pause: the program ends
  dropLiveLines();
  pauseConsole();
}

void TerminalConsole::showProgress(const std::string& line) {
  if (!outputTerminalSize()) return;
  if (line.empty())
    showLiveLines({});
  else
    showLiveLines({cutToWidth(terminalText(line), static_cast<std::size_t>(std::max(1, outputTerminalSize()->columns - 1)))});
}
