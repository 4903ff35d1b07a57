// ending-win32.cpp: Ctrl+C, Ctrl+Break and the console window closing run the registered ending
// actions on the handler thread Windows starts, then end the process as Ctrl+C would have.
#include "platform/ending.h"

#include <windows.h>

#include "platform/ending_registry.h"

namespace {

// STATUS_CONTROL_C_EXIT: the status Windows gives a program that Ctrl+C ended.
constexpr UINT kControlCExit = 0xC000013A;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      ending_registry::runAll();
      // No exit(): static destructors would race the threads still running.
      TerminateProcess(GetCurrentProcess(), kControlCExit);
      return TRUE;
    default:
      return FALSE;  // log-off and shut-down reach services only
  }
}

}  // namespace

void watchEndingSignals() {
  static std::once_flag once;
  // A program started with Ctrl+C turned off keeps it off: Windows then calls no handler for it.
  std::call_once(once, [] { SetConsoleCtrlHandler(onConsoleEvent, TRUE); });
}
