// console.cpp: the terminal console and its line-locked output, with the live lines below it.
#include "console.h"

#include <cstdio>
#include <mutex>

#include "platform/terminal.h"
#include "messages.h"

namespace {

std::mutex& consoleLock() {
  static std::mutex lock;
  return lock;
}

// What the live lines' last drawing left on the screen (under consoleLock).
std::vector<std::string>& liveLines() {
  static std::vector<std::string> lines;
  return lines;
}

void writeOrEnd(const std::string& text) {
  if (!writeConsoleOutput(text)) {
    // The reader of our output has gone (a closed pipe or terminal): nobody sees the run any
    // more, so it ends here, with the same clean-up as Ctrl+C, and status 1.
    consoleOutputClosed();
  }
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Writes text (to the error stream when error) above the live lines, under consoleLock.
void writeAbove(const std::string& text, bool error) {
  std::vector<std::string>& live = liveLines();
  if (!live.empty()) eraseLinesAbove(static_cast<int>(live.size()));
  if (error) {
    writeConsoleError(text);
  } else {
    writeOrEnd(text);
  }
  if (!live.empty()) writeOrEnd(joinedLines(live));
}

void writeWhole(const std::string& text) {
  std::lock_guard<std::mutex> guard(consoleLock());
  writeAbove(text, false);
}

void dropLiveLines() {
  std::vector<std::string>& live = liveLines();
  if (live.empty()) return;
  eraseLinesAbove(static_cast<int>(live.size()));
  live.clear();
}

}  // namespace

void showLiveLines(const std::vector<std::string>& lines) {
  std::lock_guard<std::mutex> guard(consoleLock());
  std::vector<std::string>& live = liveLines();
  if (!live.empty()) eraseLinesAbove(static_cast<int>(live.size()));
  live = lines;
  if (!live.empty()) writeOrEnd(joinedLines(live));
}

void printErrorText(const std::string& text) {
  std::lock_guard<std::mutex> guard(consoleLock());
  writeAbove(text, true);
}

std::string TerminalConsole::readAnswer(const std::string& statement) {
  {
    std::lock_guard<std::mutex> guard(consoleLock());
    dropLiveLines();
    writeOrEnd(statement);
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
  std::lock_guard<std::mutex> guard(consoleLock());
  dropLiveLines();
  pauseConsole();
}
