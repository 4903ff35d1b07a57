// console.h: the console the dialogue talks through, its line-locked output and the live lines.
#pragma once

#include <string>
#include <vector>

// Where the dialogue's questions, lines and pause go: the terminal, or a fake in tests.
class Console {
 public:
  virtual ~Console() = default;
  // Prints statement without a line break and reads one line. A line ends at "\n"; a "\r"
  // just before it belongs to the line ending. End of input is a failure: a question never
  // loops or takes a silent default.
  virtual std::string readReply(const std::string& statement) = 0;
  virtual void printLine(const std::string& line) = 0;
  // The press-any-key pause.
  virtual void pause() = 0;
  // How a long step is getting on: one line, replaced by the next, gone with "". Only a terminal
  // shows it; where the output is read by a program (a pipe, a file) it would be noise.
  virtual void showProgress(const std::string& line) { (void)line; }
};

// The program's standard input and output.
class TerminalConsole : public Console {
 public:
  std::string readReply(const std::string& statement) override;
  // One whole line under the console lock, so lines from several threads never cut into each other.
  void printLine(const std::string& line) override;
  void pause() override;
  void showProgress(const std::string& line) override;  // as a live line, on a terminal
};

// Standard output's terminal, for the live lines: the lines below everything printed, replaced
// whole by each call (none: they go). Printed lines, errors and questions go above them, so
// none of these is ever cut into; a question takes them away first. When an ending signal
// (Ctrl+C) ends the program while they show, left_on_ending takes their place, and nothing is
// drawn live after.
void showLiveLines(const std::vector<std::string>& lines, const std::vector<std::string>& left_on_ending = {});

// Text to the error stream under the console's lock, above the live lines.
void printErrorText(const std::string& text);

// Drops the lines of the run's course, count and notice: for --quiet, only the questions, the
// pause and what the download reporter prints reach the console.
class QuietConsole : public Console {
 public:
  explicit QuietConsole(Console& inner) : inner_(inner) {}
  std::string readReply(const std::string& statement) override { return inner_.readReply(statement); }
  void printLine(const std::string&) override {}
  void pause() override { inner_.pause(); }

 private:
  Console& inner_;
};
