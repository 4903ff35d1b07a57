// terminal-posix.cpp: console text through the standard streams, the press-any-key pause on a terminal or a pipe, and a closed output; consoles here speak UTF-8 already.
#include "platform/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "common/messages.h"
#include "platform/ending.h"

void setupConsole() {
  // Children start with default dispositions again (see process-posix.cpp).
  signal(SIGPIPE, SIG_IGN);
}

void consoleOutputClosed() {
  const std::string line = consoleClosedLine();
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, line.data(), line.size());
  endAfterEndingActions(1);
}

std::vector<std::string> programArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

bool writeConsoleOutput(const std::string& text) {
  std::cout << text << std::flush;
  return static_cast<bool>(std::cout);
}

void writeConsoleError(const std::string& text) { std::cerr << text << std::flush; }

bool readConsoleLine(std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); }

void pauseConsole() {
  std::cout << kPauseText << std::flush;
  if (isatty(STDIN_FILENO)) {
    // One key, without waiting for Enter and without echoing it.
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios raw = saved;
      raw.c_lflag &= ~(ICANON | ECHO);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      char c;
      [[maybe_unused]] ssize_t n = read(STDIN_FILENO, &c, 1);
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      std::cout << "\n" << std::flush;
      return;
    }
  }
  // Piped input: one byte through the same buffered stream the answers came from.
  std::cin.get();
  std::cout << "\n" << std::flush;
}

std::optional<TerminalSize> outputTerminalSize() {
  if (!isatty(STDOUT_FILENO)) return std::nullopt;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return TerminalSize{80, 24};
  return TerminalSize{size.ws_col, size.ws_row > 0 ? size.ws_row : 24};
}

void eraseLinesAbove(int count) {
  // Up count lines (none: stay), to the first column, clear to the end of the screen.
  std::cout << (count > 0 ? "\x1b[" + std::to_string(count) + "A" : std::string()) << "\r\x1b[J" << std::flush;
}

bool consoleClosesWithProgram() { return false; }
