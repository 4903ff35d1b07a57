// private_folder-win32.cpp: fresh folders under GetTempPathW, removed with the object or on Ctrl+C
// and the console closing; the user's temporary folder is theirs alone by its own permissions.
#include "platform/private_folder.h"

#include <windows.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "common/messages.h"
#include "common/utf8_path.h"
#include "platform/ending.h"
#include "platform/text-win32.h"

namespace {

std::runtime_error folderError(const std::string& what, DWORD code) {
  return std::runtime_error(bilingual("无法使用临时文件夹", "cannot use the temporary folder") + ": " + what + ": " +
                            windowsErrorText(code));
}

// Removes a folder and what it holds with the plain Win32 calls; false when something is left.
// (libstdc++'s remove_all can spin for ever on a file that will not go.) A deleted file that
// stays while a handle to it is open (wine keeps one to a Linux program it started) is moved
// out beside the folder under aside's name, so the folder can go; the file goes at the last close.
bool removeTreeOnce(const std::wstring& folder, const std::wstring& aside, int& moved) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      const bool is_folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                             !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
      if (is_folder) {
        removeTreeOnce(path, aside, moved);
        continue;
      }
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (DeleteFileW(path.c_str()) && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        // Wine forgets the pending delete on a move, so the moved file is deleted once more.
        const std::wstring moved_path = aside + L"-" + std::to_wstring(++moved);
        if (MoveFileExW(path.c_str(), moved_path.c_str(), 0)) DeleteFileW(moved_path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  if (RemoveDirectoryW(folder.c_str())) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A file Windows still has open (the driver a moment after it ended) cannot be removed yet,
// so the removal is tried a few times.
void removeTree(const std::string& folder) {
  const std::wstring path = longPathForm(pathFromUtf8(folder));
  int moved = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (removeTreeOnce(path, path + L"-deleted", moved)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A new folder with a name no one else has: CreateDirectoryW fails on an existing one.
std::string makeFreshFolder(const std::string& parent, const std::string& prefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 random(seed() ^ static_cast<unsigned>(GetCurrentProcessId()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
  DWORD last_error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    const std::string folder = parent + "\\" + name;
    if (CreateDirectoryW(longPathForm(pathFromUtf8(folder)).c_str(), nullptr)) return folder;
    last_error = GetLastError();
    if (last_error != ERROR_ALREADY_EXISTS) break;
  }
  throw folderError("CreateDirectoryW under " + parent, last_error);
}

}  // namespace

std::string checkedTemporaryParent() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(static_cast<DWORD>(std::size(buffer)), buffer);
  if (n == 0 || n > std::size(buffer)) throw folderError("GetTempPathW", GetLastError());
  std::wstring parent(buffer, n);
  while (parent.size() > 3 && (parent.back() == L'\\' || parent.back() == L'/')) parent.pop_back();
  return utf8FromWide(parent);
}

PrivateFolder::PrivateFolder(const std::string& prefix, const std::optional<Account>&, std::size_t) {
  const std::string parent = checkedTemporaryParent();
  // No ending event between the folder's making and its clean-up being registered.
  EndingHold hold;
  path_ = makeFreshFolder(parent, prefix);
  ending_handle_ = addEndingAction([path = path_] { removeTree(path); });
}

PrivateFolder::~PrivateFolder() {
  forgetEndingAction(ending_handle_);
  removeTree(path_);
}

