// browser_places-posix.cpp: the browsers' usual names, looked up on PATH.
#include "platform/browser_places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

const char* const kNames[] = {"google-chrome",  "google-chrome-stable", "chromium",
                              "chromium-browser", "microsoft-edge",     "microsoft-edge-stable"};

}  // namespace

std::vector<std::string> usualBrowserPaths() {
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "";
  std::vector<std::string> folders;
  for (std::size_t start = 0;;) {
    const std::size_t colon = path.find(':', start);
    const std::string folder = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!folder.empty()) folders.push_back(folder);  // an empty entry would mean the working folder: not for this
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  std::vector<std::string> paths;
  for (const char* name : kNames) {
    for (const std::string& folder : folders) paths.push_back(folder + "/" + name);
  }
  return paths;
}

std::string usualBrowserPlacesText() {
  std::string names;
  for (const char* name : kNames) names += (names.empty() ? "" : ", ") + std::string(name);
  const char* env = std::getenv("PATH");
  return names + " on PATH (" + (env ? env : "") + ")";
}

bool isStartableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}
