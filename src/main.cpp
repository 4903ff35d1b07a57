// main.cpp: the entry: the command line, the browser to use, the dialogue or the links, failure report, exit status.
#include <exception>
#include <string>
#include <vector>

#include "browser/browser_session.h"
#include "browser/find_browser.h"
#include "command_line.h"
#include "console.h"
#include "download/download_phase.h"
#include "download/line_reporter.h"
#include "platform/console.h"
#include "platform/ending.h"
#include "platform/watchdog.h"
#include "session.h"
#include "video_files.h"

namespace {

void reportFailure(const std::string& what) { writeConsoleError("错误: " + what + "\n"); }

}  // namespace

int main(int argc, char** argv) {
  setupConsole();
  // Before anything starts: --help, --version and a bad option need no browser and no request.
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
    // Before any question or request: without a browser nothing can run.
    const std::string browser = findBrowser(command_line.options.browser);
    const BrowserFactory start_browser = [browser] { return startBrowser(browser); };
    TerminalConsole console;
    LineDownloadReporter reporter([&console](const std::string& line) { console.printLine(line); });
    const DownloadStage downloads{downloadVideo, DownloadSettings{}, reporter};
    if (command_line.action == ParsedCommandLine::Action::Download)
      return runLinks(command_line.options, console, start_browser, downloads, reportFailure);
    // The browser starts while the user answers; every way out of the dialogue ends it.
    EarlyBrowser early(start_browser);
    runSession(console, [&early] { return early.take(); }, downloads);
    return 0;
  } catch (const ReportedFailure&) {
    return 1;  // the user has seen it already
  } catch (const std::exception& e) {
    reportFailure(e.what());
    return 1;
  } catch (...) {
    reportFailure("未知的失败 (unknown failure)");
    return 1;
  }
}
