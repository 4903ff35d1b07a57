// download_probe_main.cpp: downloads one address into FOLDER/NAME with the program's downloader, for
// the Linux tests of the Windows build. Its arguments are read as UTF-16, so Chinese names arrive whole.
#include <windows.h>
#include <shellapi.h>

#include <exception>
#include <string>
#include <vector>

#include "downloader.h"
#include "platform/console.h"
#include "platform/text-win32.h"

int main() {
  setupConsole();
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(utf8FromWide(wide[i]));
  LocalFree(wide);
  if (args.size() != 4) {
    writeConsoleError("usage: download_probe URL FOLDER/ NAME\n");
    return 2;
  }
  try {
    downloadFile(args[1], args[2], args[3]);
    return 0;
  } catch (const std::exception& e) {
    writeConsoleError(std::string(e.what()) + "\n");
    return 1;
  }
}
