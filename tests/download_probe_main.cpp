// download_probe_main.cpp: downloads one address with the program's downloader, for the Linux tests of
// the Windows build. Reads three lines (address, folder ending in "/", file name) as UTF-8 from its input.
#include <exception>
#include <string>

#include "console.h"
#include "download/file_download.h"
#include "download/line_reporter.h"
#include "platform/terminal.h"

int main() {
  setupConsole();
  std::string url, folder, name;
  if (!readConsoleLine(url) || !readConsoleLine(folder) || !readConsoleLine(name)) {
    writeConsoleError("download_probe: three lines expected: address, folder/, file name\n");
    return 2;
  }
  for (std::string* line : {&url, &folder, &name})
    if (!line->empty() && line->back() == '\r') line->pop_back();
  try {
    TerminalConsole console;
    LineDownloadReporter reporter([&console](const std::string& line) { console.printLine(line); });
    downloadFile(url, folder, name, DownloadSettings{}, reporter);
    return 0;
  } catch (const std::exception& e) {
    writeConsoleError(std::string(e.what()) + "\n");
    return 1;
  }
}
