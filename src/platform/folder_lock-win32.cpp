// folder_lock-win32.cpp: the lock file opened with no sharing and deleted on close, so the system
// removes it whichever way the run ends, and a second run's open fails with a sharing violation.
#include "platform/folder_lock.h"

#include <windows.h>

#include <stdexcept>

#include "common/utf8_path.h"
#include "platform/output_file.h"
#include "platform/text-win32.h"

namespace {

constexpr std::intptr_t kNone = -1;

}  // namespace

FolderLock::FolderLock(const Folder& folder) : folder_(folder), handle_(kNone) {
  const FolderEntry entry{&folder, kFolderLockName};
  requireOwnEntry(entry);  // another account's file there is never opened, nor deleted
  const std::wstring path = longPathForm(folder.finalPath() / pathFromUtf8(kFolderLockName));
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED)
      throw std::runtime_error(kFolderInUse + (folder.shown().empty() ? "." : folder.shown()));
    throw std::runtime_error(entry.shown() + ": " + kCannotCreateFile + ": " + windowsErrorText(code));
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    throw std::runtime_error(entry.shown() + ": " + kNotARegularFile);
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
}

void FolderLock::release() {
  const std::intptr_t h = handle_.exchange(kNone);
  if (h != kNone) CloseHandle(reinterpret_cast<HANDLE>(h));  // the system deletes the file
}

FolderLock::~FolderLock() { release(); }
