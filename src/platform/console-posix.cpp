// console-posix.cpp: console text through the standard streams, and the press-any-key pause on a terminal or a pipe; consoles here speak UTF-8 already.
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

std::vector<std::string> programArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void setupConsole() {}

void writeConsoleOutput(const std::string& text) { std::cout << text << std::flush; }

void writeConsoleError(const std::string& text) { std::cerr << text << std::flush; }

bool readConsoleLine(std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); }

void pauseConsole() {
  std::cout << "请按任意键继续. . ." << std::flush;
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
