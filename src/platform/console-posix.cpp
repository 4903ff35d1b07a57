// console-posix.cpp: the press-any-key pause on a terminal or a pipe, and a closed output; consoles here speak UTF-8 already.
#include "platform/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "platform/ending.h"

void setupConsole() {
  // Children start with default dispositions again (see process-posix.cpp).
  signal(SIGPIPE, SIG_IGN);
}

void consoleOutputClosed() {
  static const char kLine[] = "错误: 控制台输出已关闭，下载中止 (the console's output was closed; the run ends)\n";
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  endProgramNow(1);
}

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
