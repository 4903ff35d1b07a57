// output_file-win32.cpp: output files with CreateFileW: new-only creation, no reparse points
// followed, disk files only, writes at offsets, and MoveFileExW that replaces the final name;
// names joined to their held folder's final path, every path in its long form, so paths past 260
// characters work.
#include "platform/output_file.h"

#include <windows.h>

#include <stdexcept>

#include "common/utf8_path.h"
#include "platform/owner-win32.h"
#include "platform/text-win32.h"

namespace {

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = "error " + std::to_string(code);
  if (length > 0 && text) {
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L'.')) --length;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), bytes, nullptr, nullptr);
    message = utf8;
  }
  if (text) LocalFree(text);
  return message;
}

[[noreturn]] void failAt(const FolderEntry& entry, const std::string& what, DWORD code) {
  throw std::runtime_error(entry.shown() + ": " + what + ": " + systemMessage(code));
}

// The entry's path in its long form: its folder is held open, so that path stays the folder's.
std::wstring pathOf(const FolderEntry& entry) {
  return longPathForm(entry.folder->finalPath() / pathFromUtf8(entry.name));
}

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// h, held for entry with READ_CONTROL, is refused (and closed) when another account owns it.
void requireOurs(const FolderEntry& entry, HANDLE h) {
  if (ownedByUsOrSystem(h)) return;
  const std::string owner = ownerName(h);
  CloseHandle(h);
  throw std::runtime_error(othersFileText(entry.shown(), owner));
}

}  // namespace

OutputFile OutputFile::createNew(const FolderEntry& entry) {
  // CREATE_NEW fails on any existing entry, a link included, so nothing is written through one.
  HANDLE h = CreateFileW(pathOf(entry).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) failAt(entry, kCannotCreateFile, GetLastError());
  return OutputFile(reinterpret_cast<std::intptr_t>(h), entry.shown());
}

OutputFile OutputFile::openExisting(const FolderEntry& entry) {
  // The reparse point itself is opened, not its target; the checks below refuse it.
  HANDLE h = CreateFileW(pathOf(entry).c_str(), GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) failAt(entry, kCannotOpenFile, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(h);
    throw std::runtime_error(entry.shown() + ": " + kNotARegularFile);
  }
  requireOurs(entry, h);
  return OutputFile(reinterpret_cast<std::intptr_t>(h), entry.shown());
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kNoHandle;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) CloseHandle(asHandle(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kNoHandle;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ != kNoHandle) CloseHandle(asHandle(handle_));
}

void OutputFile::fail(const std::string& what) const {
  throw std::runtime_error(path_ + ": " + what + ": " + systemMessage(GetLastError()));
}

std::uint64_t OutputFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(asHandle(handle_), &size)) fail(kCannotReadFileSize);
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::uint64_t OutputFile::allocated() const {
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(asHandle(handle_), FileStandardInfo, &info, sizeof info)) fail(kCannotReadFileSize);
  return static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
}

Reserved OutputFile::reserve(std::uint64_t size) {
  const std::uint64_t before = this->size();
  if (size <= before) return Reserved::done;  // a file that is not sparse holds its blocks already
  const auto noRoom = [](DWORD code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; };
  // The blocks first, then the end. A file system (or wine) without the allocation call still
  // takes the blocks of a file that is not sparse when its end moves, as NTFS and FAT do.
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(asHandle(handle_), FileAllocationInfo, &allocation, sizeof allocation)) {
    const DWORD code = GetLastError();
    if (noRoom(code)) return Reserved::no_room;
    if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_FUNCTION &&
        code != ERROR_CALL_NOT_IMPLEMENTED)
      fail(kCannotReserveSpace);
  }
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(asHandle(handle_), FileEndOfFileInfo, &end, sizeof end)) {
    const DWORD code = GetLastError();
    // What was taken goes back, so the file is as it was.
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(before);
    SetFileInformationByHandle(asHandle(handle_), FileEndOfFileInfo, &end, sizeof end);
    if (noRoom(code)) return Reserved::no_room;
    SetLastError(code);
    fail(kCannotReserveSpace);
  }
  return Reserved::done;
}

void OutputFile::writeAt(const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    // The offset travels with each call, so threads writing other ranges do not interfere.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    DWORD written = 0;
    if (!WriteFile(asHandle(handle_), data, chunk, &written, &at)) fail(kCannotWriteFile);
    if (written == 0) fail(kCannotWriteFile);
    data += written;
    size -= written;
    offset += written;
  }
}

void OutputFile::truncate(std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(asHandle(handle_), FileEndOfFileInfo, &end, sizeof end)) fail(kCannotTruncateFile);
}

void OutputFile::sync() {
  if (!FlushFileBuffers(asHandle(handle_))) fail(kCannotFlushFile);
}

void OutputFile::startWriteBack(std::uint64_t, std::uint64_t) {
  // Windows has no call that starts the writing of a range without waiting for it (FlushFileBuffers
  // waits for the whole file): its cache writer runs on its own and the flush before the rename does the rest.
}

void OutputFile::close() {
  if (handle_ == kNoHandle) return;
  HANDLE h = asHandle(handle_);
  handle_ = kNoHandle;
  if (!CloseHandle(h)) fail(kCannotCloseFile);
}

std::uint64_t freeSpace(const Folder& folder) {
  // The free bytes this user may take (quotas counted), on the volume of the held folder.
  std::wstring path = folder.finalPath().wstring();
  if (path.empty() || path.back() != L'\\') path += L'\\';
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr))
    throw std::runtime_error((folder.shown().empty() ? std::string(".") : folder.shown()) + ": " + kCannotLookAtFile +
                             ": " + systemMessage(GetLastError()));
  return static_cast<std::uint64_t>(available.QuadPart);
}

EntryInfo lookAtEntry(const FolderEntry& entry) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(pathOf(entry).c_str(), GetFileExInfoStandard, &data)) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    failAt(entry, kCannotLookAtFile, code);
  }
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return {EntryKind::other, 0};
  return {EntryKind::regular_file, (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

void requireOwnEntry(const FolderEntry& entry) {
  // The entry itself, a reparse point included, held while its owner is read.
  HANDLE h = CreateFileW(pathOf(entry).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;
    failAt(entry, kCannotLookAtFile, code);
  }
  requireOurs(entry, h);
  CloseHandle(h);
}

void replaceEntry(const FolderEntry& from, const FolderEntry& to) {
  requireOwnEntry(to);
  if (!MoveFileExW(pathOf(from).c_str(), pathOf(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    failAt(to, kCannotRenameFile, GetLastError());
}

void removeEntry(const FolderEntry& entry) {
  if (!DeleteFileW(pathOf(entry).c_str())) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) failAt(entry, kCannotRemoveFile, code);
  }
}

std::optional<std::string> readSmallFile(const FolderEntry& entry) {
  HANDLE h = CreateFileW(pathOf(entry).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  requireOurs(entry, h);
  std::optional<std::string> text;
  LARGE_INTEGER size{};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) && size.QuadPart < (1 << 20)) {
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
      bytes.resize(got);
      text = bytes;
    }
  }
  CloseHandle(h);
  return text;
}
