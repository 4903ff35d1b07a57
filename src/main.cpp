// main.cpp: the entry: run the session, report a failure on the error stream, exit status.
#include <exception>
#include <iostream>

#include "platform/console.h"
#include "session.h"

int main() {
  setupConsole();
  try {
    runSession();
    return 0;
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << "错误: " << e.what() << std::endl;
    return 1;
  }
}
