// temp_folder-posix.cpp: the private temporary folder made with mkdtemp.
#include "platform/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/ending.h"

namespace {

// Makes a uniquely named folder, then removes it through this helper from either the destructor or
// the registered ending action. Filesystem errors are dropped, so a folder already gone is no
// failure.
void removeQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace

PrivateTempFolder::PrivateTempFolder(const std::string& prefix) {
  const char* env = std::getenv("TMPDIR");
  std::string parent = env && *env ? env : "/tmp";
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // mkdtemp overwrites the six X's in place, hence a writable string. TMPDIR "/var/tmp/" and
  // prefix "a-" give "/var/tmp/a-XXXXXX".
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  // No ending signal between mkdtemp and its clean-up being registered.
  EndingHold hold;
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("无法创建临时文件夹 (cannot make a temporary folder) " + pattern + ": " + std::strerror(errno));
  path_ = pattern;
  // Captures a copy of the path, so the action does not reach into this object.
  ending_handle_ = onEnding([path = path_] { removeQuietly(path); });
}

PrivateTempFolder::~PrivateTempFolder() {
  forgetEnding(ending_handle_);
  removeQuietly(path_);
}
