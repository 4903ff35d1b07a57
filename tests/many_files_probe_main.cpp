// many_files_probe_main.cpp: downloads many addresses through the program's download phase in a
// process of its own, so a test can weigh its memory and count its descriptors. Reads the folder
// (ending in "/"), the worker count, the stall time in milliseconds and the connections per host
// (0: adapt), then "name address" lines;
// ends with its peak memory, the "VmHWM:" line of its status (Linux).
#include <chrono>
#include <fstream>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "download/download_phase.h"
#include "download/file_download.h"
#include "download/one_file_download.h"
#include "download/report/line_reporter.h"
#include "platform/folder.h"

int main() {
  std::string folder, workers, stall, connections;
  if (!std::getline(std::cin, folder) || !std::getline(std::cin, workers) || !std::getline(std::cin, stall) ||
      !std::getline(std::cin, connections)) {
    std::cerr << "many_files_probe: folder/, worker count, stall milliseconds and connections expected\n";
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> files;  // name, address
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream fields(line);
    std::string name, url;
    if (fields >> name >> url) files.emplace_back(name, url);
  }
  try {
    const Folder into = Folder::at(folder);
    std::vector<DownloadJob> jobs;
    for (const auto& [name, url] : files)
      jobs.push_back({name, 1, [&into, name = name, url = url](const DownloadContext& context) {
                        return startFiles({{url, name}}, into, context);
                      }});
    LineDownloadReporter reporter([](const std::string& line) { std::cout << line << "\n"; });
    DownloadSettings settings;
    settings.stall = std::chrono::milliseconds(std::stoi(stall));
    settings.connections = std::stoi(connections);
    settings.retry.waits = {std::chrono::milliseconds(5), std::chrono::milliseconds(20)};
    settings.retry.max_attempts = 5;
    runDownloadJobs(jobs, std::stoll(workers), DownloadStage{settings, reporter});
    // Read here, not by the parent from its usage: that counts the image forked before exec too.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) std::cout << line << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
