// main.cpp: the entry: unpack carried resources, run the session, report a failure on the error stream, exit status.
#include <exception>
#include <string>

#include "platform/console.h"
#include "platform/ending.h"
#include "platform/package.h"
#include "resources.h"
#include "session.h"

#ifdef COURSEDL_CARRIES_RESOURCES
// This build only ever ships with its resources appended: without them its file is damaged.
constexpr bool kCarriesResources = true;
#else
constexpr bool kCarriesResources = false;
#endif

int main() {
  setupConsole();
  // First, before any thread: every later thread inherits the blocked ending signals.
  watchEndingSignals();
  try {
    // Declared in the try block so that the folder is gone on every way out of it;
    // nothing between here and the returns calls exit().
    UnpackedResources resources(ownExecutablePath(), kCarriesResources);
    if (resources.unpacked()) setUnpackedResourceDir(resources.folder());
    runSession();
    return 0;
  } catch (const std::exception& e) {
    writeConsoleError(std::string("错误: ") + e.what() + "\n");
    return 1;
  } catch (...) {
    // Still a report and status 1, and the unpacked folder is gone by now.
    writeConsoleError("错误: 未知的失败 (unknown failure)\n");
    return 1;
  }
}
