// main.cpp: the entry: the command line, the browser to use, the dialogue or the links, failure report, exit status.
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/batch_file.h"
#include "app/command_line.h"
#include "app/console.h"
#include "app/dialogue.h"
#include "app/link_run.h"
#include "app/page_wait_notice.h"
#include "app/settings_file.h"
#include "app/video_download.h"
#include "browser/browser_session.h"
#include "browser/find_browser.h"
#include "common/cookies_file.h"
#include "common/messages.h"
#include "common/text.h"
#include "common/text_file.h"
#include "download/download_phase.h"
#include "download/report/console_readout.h"
#include "download/report/line_reporter.h"
#include "download/report/quiet_reporter.h"
#include "platform/ending.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/user_file.h"
#include "platform/watchdog.h"

namespace {

// An ending signal waits this long at most for the files to be flushed and closed.
constexpr auto kEndingFlushWait = std::chrono::milliseconds(1800);

// After an interrupt the watcher ends the program; a failure seen meanwhile (the browser it
// stopped, a page cut off) is its doing and no news to the user, so this thread waits for the end.
void reportFailure(const std::string& what) {
  for (int i = 0; i < 100 && endingRequested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  printErrorText(errorLine(what));
}

// The one reporter that decides what the user sees of the downloads.
std::unique_ptr<DownloadReporter> consoleReporter(ProgressOutput progress, Console& console) {
  LineSink print = [&console](const std::string& line) { console.printLine(line); };
  // Failures go to the error stream, as curl's and wget's do: a script reading the output sees the
  // progress and the success, and a user who hides the output still sees what failed.
  LineSink errors = [](const std::string& line) { printErrorText(line + "\n"); };
  if (progress == ProgressOutput::quiet) return std::make_unique<QuietReporter>(print, errors);
  if (progress == ProgressOutput::lines || !outputTerminalSize())
    return std::make_unique<LineDownloadReporter>(print, monotonicSeconds, errors);
  return std::make_unique<ConsoleReadout>(ReadoutOutput{print, showLiveLines,
                                                        [] {
                                                          const auto size = outputTerminalSize().value_or(TerminalSize{80, 24});
                                                          return ScreenSize{size.columns, size.rows};
                                                        },
                                                        errors});
}

// The run the command line asks for; its exit status.
int run(const ParsedCommandLine& command_line) {
  if (command_line.action == ParsedCommandLine::Action::ShowText) {
    writeConsoleOutput(command_line.text);
    return command_line.status;
  }
  if (command_line.action == ParsedCommandLine::Action::Refuse) {
    writeConsoleError(terminalText(command_line.text));  // it may quote an argument
    return command_line.status;
  }
  // While there is one thread: the watchdog is a fork of this process.
  startWatchdog();
  // Before any thread: every later thread inherits the blocked ending signals.
  watchEndingSignals();
  try {
    const CommandLineOptions& options = command_line.options;
    // Before any question or request: without a browser nothing can run, and one that another
    // account could have replaced is not run (status 2, as for a bad command line).
    std::string browser;
    try {
      browser = findBrowser(options.browser);
    } catch (const OthersCanWrite& e) {
      printErrorText(errorLine(e.what()));
      return 2;
    }
    const ProxyAddress proxy = options.download.proxy;
    TerminalConsole console;
    // A slow page is said while it loads, unless the user asked for quiet.
    PageWaitNotice slow_page(console, options.progress == ProgressOutput::automatic && outputTerminalSize(),
                             [](const std::vector<std::string>& lines) { showLiveLines(lines); });
    const PageLoadWatch watch =
        options.progress == ProgressOutput::quiet ? PageLoadWatch{options.page_load, {}, {}} : slow_page.watch(options.page_load);
    // The same cookies for the browser, before its first page, and for the media requests. The
    // file is read here, not by libcurl: its name is UTF-8, which Windows' C library would not open.
    std::vector<BrowserCookie> cookies;
    DownloadSettings download = options.download;
    if (!options.download.cookie_file.empty()) {
      // A regular file of a bounded size, as every file the user hands the program.
      const std::string& path = options.download.cookie_file;
      try {
        cookies = parseCookiesText(readUserFile(path, FileTrust::Anyone));
      } catch (const CookiesFileError& e) {
        // A bad line is the user's to mend, as a bad settings line is: said before any browser, status 2.
        printErrorText(errorLine(bilingual("cookies 文件有误", "bad cookies file") + ": " +
                                 settingsPlace(path, e.line, e.reason)));
        return 2;
      }
      std::size_t dropped = 0;
      cookies = cookiesABrowserKeeps(cookies, dropped);
      if (dropped > 0)
        printErrorText(bilingual("cookies 文件里有 " + std::to_string(dropped) +
                                     " 个重复或超出浏览器上限 (每个域名 180 个, 共 3300 个) 的 cookie, 不会使用",
                                 std::to_string(dropped) + " of the cookies file's cookies are repeated or beyond a "
                                     "browser's limits (180 a domain, 3,300 in all), and not used") + "\n");
      for (const BrowserCookie& cookie : cookies) download.cookie_lines.push_back(cookieLine(cookie));
    }
    const BrowserFactory start_browser = [browser, proxy, watch, cookies] {
      return startBrowser(browser, proxy, watch, cookies);
    };
    const std::unique_ptr<DownloadReporter> reporter = consoleReporter(options.progress, console);
    const SubtitleNames subtitle_names = options.subtitle_names;
    const ExistingFiles existing = options.no_clobber ? ExistingFiles::kept
                                   : options.force  ? ExistingFiles::replaced
                                                    : ExistingFiles::checked;
    download.replace_changed = existing == ExistingFiles::replaced;
    const VideoFetcher fetch = [subtitle_names, existing](const VideoEntry& video, const Folder& folder, Quality quality,
                                                          const DownloadContext& context) {
      return startVideo(video, folder, quality, context, subtitle_names, existing);
    };
    const CourseDownloads downloads{fetch, {download, *reporter, StopToken()}, options.playlist};
    // On an ending signal every transfer stops, and the files in flight are flushed and closed
    // before the program ends.
    const EndingAction stop_downloads([stop = downloads.stage.stop] {
      stop.request();
      stop.waitForWork(kEndingFlushWait);
    });
    if (command_line.action == ParsedCommandLine::Action::Links) {
      QuietConsole quiet(console);
      const bool hush = options.progress == ProgressOutput::quiet && options.action == LinkAction::Download;
      return runLinks(options, hush ? static_cast<Console&>(quiet) : console, start_browser, downloads, reportFailure);
    }
    // The browser starts while the user replies; every way out of the dialogue ends it.
    EarlyBrowser early(start_browser);
    runDialogue(console, [&early] { return early.take(); }, downloads, options.output_folder);
    return 0;
  } catch (const ReportedFailure&) {
    return 1;  // the user has seen it already
  } catch (const std::exception& e) {
    reportFailure(failureText(e));
    return 1;
  } catch (...) {
    reportFailure(unknownFailure());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  setupConsole();
  bool pause_at_end = false;
  int status = 1;
  // The command line is read inside the handler too: a file named on it is read there, and
  // whatever that reading meets ends in a report, never an abort.
  try {
    // Before anything starts: --help, --version and a bad option need no browser and no request.
    const ParsedCommandLine command_line = parseCommandLine(
        programArguments(argc, argv),
        dialogueEnvironment(environmentVariable),
        ArgumentFiles{readBatchText, readSettingsFile, isExistingFile,
                      static_cast<std::size_t>(outputTerminalSize().value_or(TerminalSize{80, 24}).columns)});
    pause_at_end = command_line.pause_at_end;
    status = run(command_line);
  } catch (const std::exception& e) {
    printErrorText(errorLine(failureText(e)));
  } catch (...) {
    printErrorText(errorLine(unknownFailure()));
  }
  // A file dropped on the program: its window stays open until the user has read it, where the
  // window would close with the program.
  if (pause_at_end && consoleClosesWithProgram()) pauseConsole();
  return status;
}
