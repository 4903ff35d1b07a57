// main.cpp: the entry: the command line, unpacked resources, the dialogue or the links, failure report, exit status.
#include <exception>
#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "download/download_phase.h"
#include "download/line_reporter.h"
#include "platform/console.h"
#include "platform/ending.h"
#include "platform/package.h"
#include "platform/watchdog.h"
#include "resources.h"
#include "session.h"
#include "video_files.h"
#include "webdriver/chrome_session.h"

#ifdef COURSEDL_CARRIES_RESOURCES
// This build only ever ships with its resources appended: without them its file is damaged.
constexpr bool kCarriesResources = true;
#else
constexpr bool kCarriesResources = false;
#endif

namespace {

void reportFailure(const std::string& what) { writeConsoleError("错误: " + what + "\n"); }

}  // namespace

int main(int argc, char** argv) {
  setupConsole();
  // Before anything starts: --help, --version and a bad option need no browser, no request
  // and no unpacked files.
  const ParsedCommandLine command_line = parseCommandLine(programArguments(argc, argv));
  if (command_line.action == ParsedCommandLine::Action::ShowText) {
    writeConsoleOutput(command_line.text);
    return command_line.status;
  }
  if (command_line.action == ParsedCommandLine::Action::Refuse) {
    writeConsoleError(command_line.text);
    return command_line.status;
  }
  // While there is one thread: the watchdog is a fork of this process.
  startWatchdog();
  // Before any thread: every later thread inherits the blocked ending signals.
  watchEndingSignals();
  try {
    // Declared in the try block so that the folder is gone on every way out of it;
    // nothing between here and the returns calls exit().
    UnpackedResources resources(ownExecutablePath(), kCarriesResources);
    if (resources.unpacked()) setUnpackedResourceDir(resources.folder());
    TerminalConsole console;
    LineDownloadReporter reporter([&console](const std::string& line) { console.printLine(line); });
    const DownloadStage downloads{downloadVideo, DownloadSettings{}, reporter};
    if (command_line.action == ParsedCommandLine::Action::Download)
      return runLinks(command_line.options, console, startBrowser, downloads, reportFailure);
    runSession(console, startBrowser, downloads);
    return 0;
  } catch (const ReportedFailure&) {
    return 1;  // the user has seen it already
  } catch (const std::exception& e) {
    reportFailure(e.what());
    return 1;
  } catch (...) {
    // Still a report and status 1, and the unpacked folder is gone by now.
    reportFailure("未知的失败 (unknown failure)");
    return 1;
  }
}
