// browser_places-posix.cpp: the browsers' usual names, looked up on PATH.
#include "platform/browser_places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/text.h"

namespace {

// The order is the order of preference, and the message text lists the same names.
const char* const kNames[] = {"google-chrome",  "google-chrome-stable", "chromium",
                              "chromium-browser", "microsoft-edge",     "microsoft-edge-stable"};

}  // namespace

std::vector<std::string> usualBrowserPaths() {
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "";
  const std::vector<std::string> folders = splitAll(path, ":");
  std::vector<std::string> paths;
  // Names form the outer loop, so preference beats PATH order: google-chrome in the last folder
  // comes before chromium in the first. Nothing is checked for existence here.
  for (const char* name : kNames) {
    for (const std::string& folder : folders)
      if (!folder.empty()) paths.push_back(folder + "/" + name);  // an empty entry would mean the working folder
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
  // The regular-file test is needed because folders usually carry the execute bit and would pass
  // access(). stat follows symbolic links, so a linked launcher counts.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}
