// folder-win32.cpp: folders held open without FILE_SHARE_DELETE, so that neither they nor the
// folders above them can be renamed or replaced while the run writes; names inside are joined to
// the folder's final path as the system reports it for the held handle. A reparse point (link,
// junction) at a folder's name is judged by its owner while it too is held.
#include "platform/folder.h"

#include <windows.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "common/utf8_path.h"
#include "platform/owner-win32.h"
#include "platform/text-win32.h"

namespace {

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;  // never FILE_SHARE_DELETE
constexpr DWORD kAccess = READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | FILE_LIST_DIRECTORY;

[[noreturn]] void fail(const std::string& what, const std::string& shown, DWORD code) {
  throw std::runtime_error(what + shown + ": " + windowsErrorText(code));
}

bool missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

struct HandleCloser {
  void operator()(void* h) const { CloseHandle(h); }
};
using Held = std::unique_ptr<void, HandleCloser>;

Held openFolder(const std::filesystem::path& path, bool follow) {
  HANDLE h = CreateFileW(longPathForm(path).c_str(), kAccess, kShare, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  return Held(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

DWORD attributesOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(h, &info) ? info.dwFileAttributes : 0;
}

// The path the system gives for the held folder, without the "\\?\" prefix (longPathForm adds
// it back where a path needs it). Where it gives none (wine, past 260 characters), the absolute
// path it was opened by, which the held handle keeps from being renamed or replaced.
std::filesystem::path finalPathOf(HANDLE h, const std::filesystem::path& opened_by) {
  std::wstring path(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= path.size()) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(opened_by, error);
    return error ? opened_by : absolute;
  }
  path.resize(length);
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return std::filesystem::path(L"\\\\" + path.substr(8));
  if (path.rfind(L"\\\\?\\", 0) == 0) return std::filesystem::path(path.substr(4));
  return std::filesystem::path(path);
}

std::string withSlash(const std::string& path) {
  return path.empty() || path.back() == '/' || path.back() == '\\' ? path : path + "/";
}

}  // namespace

Folder Folder::working() {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  Held h = openFolder(here, true);
  if (error || !h) fail(kCannotOpenFolder, ".", GetLastError());
  std::filesystem::path final_path = finalPathOf(h.get(), here);
  return Folder(reinterpret_cast<std::intptr_t>(h.release()), "", std::move(final_path));
}

Folder Folder::at(const std::string& path) {
  Held h = openFolder(pathFromUtf8(path), true);
  if (!h) fail(kCannotOpenFolder, path, GetLastError());
  if (!(attributesOf(h.get()) & FILE_ATTRIBUTE_DIRECTORY)) throw std::runtime_error(kNotAFolder + path);
  std::filesystem::path final_path = finalPathOf(h.get(), pathFromUtf8(path));
  return Folder(reinterpret_cast<std::intptr_t>(h.release()), withSlash(path), std::move(final_path));
}

bool Folder::holds(const std::string& name) const {
  if (GetFileAttributesW(longPathForm(final_path_ / pathFromUtf8(name)).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD code = GetLastError();
  if (!missing(code)) fail(kCannotOpenFolder, shown_ + name, code);
  return false;
}

void Folder::makeChild(const std::string& name) const {
  if (!CreateDirectoryW(longPathForm(final_path_ / pathFromUtf8(name)).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS)
    fail(kCannotCreateFolder, shown_ + name, GetLastError());
}

Folder Folder::openChild(const std::string& name, bool above) const {
  const std::string shown = shown_ + name;
  const std::filesystem::path path = final_path_ / pathFromUtf8(name);
  // The entry itself first: held, a link can no longer be swapped for another.
  Held entry = openFolder(path, false);
  if (!entry) {
    const DWORD code = GetLastError();
    if (missing(code)) fail(kNoSuchFolder, shown, code);
    fail(kCannotOpenFolder, shown, code);
  }
  const DWORD attributes = attributesOf(entry.get());
  Held folder;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (!ownedByUsOrSystem(entry.get())) throw std::runtime_error(kOthersLink + shown);
    folder = openFolder(path, true);
    if (!folder) {
      const DWORD code = GetLastError();
      if (missing(code)) throw std::runtime_error(kLinkToNothing + shown);
      fail(kCannotOpenFolder, shown, code);
    }
    if (!(attributesOf(folder.get()) & FILE_ATTRIBUTE_DIRECTORY))
      throw std::runtime_error(notAFolderText(shown, above));
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    folder = std::move(entry);
  } else {
    throw std::runtime_error(notAFolderText(shown, above));
  }
  std::filesystem::path final_path = finalPathOf(folder.get(), path);
  Folder opened(reinterpret_cast<std::intptr_t>(folder.release()), shown + "/", std::move(final_path));
  opened.requireOurs();
  return opened;
}

void Folder::requireOurs() const {
  if (!ownedByUsOrSystem(reinterpret_cast<HANDLE>(handle_))) throw std::runtime_error(kOthersFolder + shown_);
}

void Folder::closeHandle(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

bool Folder::removed() const {
  // Held without FILE_SHARE_DELETE: Windows refuses to remove it while the run holds it.
  return false;
}

void Folder::requireWritable() const {
  // Windows has no access check as plain as POSIX's: a file made and gone again is the answer.
  const std::filesystem::path probe = final_path_ / pathFromUtf8(".coursedl-write-check-" + std::to_string(GetCurrentProcessId()));
  const HANDLE file = CreateFileW(longPathForm(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail(kCannotWriteFolder, shown_.empty() ? "." : shown_, GetLastError());
  CloseHandle(file);
}
