// download_probe_main.cpp: downloads one address with the program's downloader in a process of its own,
// for the tests that run the Windows build or kill a download. Reads three lines (address, folder
// ending in "/", file name) as UTF-8 from its input, then optionally the connections it may use and
// how often the state is written, in milliseconds.
#include <chrono>
#include <exception>
#include <string>

#include "app/console.h"
#include "download/file_download.h"
#include "download/one_file_download.h"
#include "download/report/line_reporter.h"
#include "download/transfer_loop.h"
#include "platform/terminal.h"

int main() {
  setupConsole();
  std::string url, folder, name, connections, state_every;
  if (!readConsoleLine(url) || !readConsoleLine(folder) || !readConsoleLine(name)) {
    writeConsoleError("download_probe: three lines expected: address, folder/, file name\n");
    return 2;
  }
  readConsoleLine(connections);
  readConsoleLine(state_every);
  for (std::string* line : {&url, &folder, &name, &connections, &state_every})
    if (!line->empty() && line->back() == '\r') line->pop_back();
  try {
    TerminalConsole console;
    LineDownloadReporter reporter([&console](const std::string& line) { console.printLine(line); });
    DownloadSettings settings;
    if (!state_every.empty()) settings.state_every = std::chrono::milliseconds(std::stoi(state_every));
    settings.connections = connections.empty() ? 1 : std::stoi(connections);
    TransferLoop loop(1, settings);
    downloadFile(url, folder, name, DownloadContext{loop, settings, reporter});
    return 0;
  } catch (const std::exception& e) {
    writeConsoleError(std::string(e.what()) + "\n");
    return 1;
  }
}
