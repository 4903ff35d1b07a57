// temp_folder-win32.cpp: the private temporary folder under GetTempPathW, with a random name.
#include "platform/temp_folder.h"

#include <windows.h>

#include <filesystem>
#include <random>
#include <stdexcept>

#include "platform/ending.h"
#include "utf8_path.h"

namespace {

void removeQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(pathFromUtf8(path), ignored);
}

}  // namespace

PrivateTempFolder::PrivateTempFolder(const std::string& prefix) {
  wchar_t parent[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH + 1, parent) == 0) throw std::runtime_error("无法找到临时文件夹 (no temporary folder)");
  std::random_device random;
  // No ending signal between the folder's creation and its clean-up being registered.
  EndingHold hold;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + std::to_string(random() % 1000000000u);
    const std::filesystem::path path = std::filesystem::path(parent) / pathFromUtf8(name);
    // Owner-only is the default for a new folder under the user's own temporary folder.
    if (CreateDirectoryW(path.c_str(), nullptr)) {
      path_ = utf8FromPath(path);
      ending_handle_ = onEnding([path = path_] { removeQuietly(path); });
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("无法创建临时文件夹 (cannot make a temporary folder) under " +
                           utf8FromPath(std::filesystem::path(parent)));
}

PrivateTempFolder::~PrivateTempFolder() {
  forgetEnding(ending_handle_);
  removeQuietly(path_);
}
