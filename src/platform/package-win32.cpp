// package-win32.cpp: reads the payload from the executable's own file, unpacks it into a fresh
// folder under GetTempPathW, and removes that folder on every way out, Ctrl+C and the console closing included.
#include "platform/package.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "package_format.h"
#include "platform/ending.h"
#include "platform/text-win32.h"
#include "utf8_path.h"

namespace {

namespace pf = package_format;

std::runtime_error unpackError(const std::string& what, DWORD code) {
  return std::runtime_error("无法解出程序附带的资源 (cannot unpack resources): " + what + ": " + windowsErrorText(code));
}

// The unpack folder goes when an ending event arrives; one folder at a time.
int g_ending_handle = 0;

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
  return RemoveDirectoryW(folder.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
         GetLastError() == ERROR_PATH_NOT_FOUND;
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

void removeFolder(const std::string& folder) {
  forgetEnding(g_ending_handle);
  g_ending_handle = 0;
  removeTree(folder);
}

std::string temporaryParent() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(static_cast<DWORD>(std::size(buffer)), buffer);
  if (n == 0 || n > std::size(buffer)) throw unpackError("GetTempPathW", GetLastError());
  std::wstring parent(buffer, n);
  while (parent.size() > 3 && (parent.back() == L'\\' || parent.back() == L'/')) parent.pop_back();
  return utf8FromWide(parent);
}

// A new folder with a name no one else has: CreateDirectoryW fails on an existing one.
std::string makeFreshFolder(const std::string& parent) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 random(seed() ^ static_cast<unsigned>(GetCurrentProcessId()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
  DWORD last_error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "coursedl-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    const std::string folder = parent + "\\" + name;
    if (CreateDirectoryW(longPathForm(pathFromUtf8(folder)).c_str(), nullptr)) return folder;
    last_error = GetLastError();
    if (last_error != ERROR_ALREADY_EXISTS) break;
  }
  throw unpackError("CreateDirectoryW under " + parent, last_error);
}

std::string readAt(std::ifstream& in, std::uint64_t offset, std::uint64_t length) {
  std::string bytes(length, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  if (static_cast<std::uint64_t>(in.gcount()) != length)
    throw std::runtime_error("程序文件不完整 (the program file ended while its resources were read)");
  return bytes;
}

void writeFile(const std::string& path, const pf::File& file) {
  // CREATE_NEW: only a file this run creates is ever written.
  const HANDLE handle = CreateFileW(longPathForm(pathFromUtf8(path)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw unpackError(path, GetLastError());
  std::size_t done = 0;
  while (done < file.bytes.size()) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(file.bytes.size() - done, 1 << 20));
    if (!WriteFile(handle, file.bytes.data() + done, piece, &written, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      throw unpackError(path, error);
    }
    done += written;
  }
  // Windows has no mode bits: every file here can be run.
  if (!CloseHandle(handle)) throw unpackError(path, GetLastError());
}

// Makes the fresh folder and lays the files into it; returns the folder without a final separator.
std::string unpack(const std::vector<pf::File>& files) {
  if (g_ending_handle != 0) throw std::logic_error("resources are already unpacked");

  // Every folder the names need, shallow before deep.
  std::set<std::string> needed;
  for (const pf::File& f : files) {
    for (std::size_t slash = f.name.find('/'); slash != std::string::npos; slash = f.name.find('/', slash + 1)) {
      needed.insert(f.name.substr(0, slash));
    }
  }
  std::vector<std::string> folders(needed.begin(), needed.end());
  std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
  });

  const std::string parent = temporaryParent();
  std::string root;
  {
    // No ending event between the folder's making and its clean-up being registered.
    EndingHold hold;
    root = makeFreshFolder(parent);
    g_ending_handle = onEnding([root] { removeTree(root); });
  }

  try {
    for (const std::string& d : folders) {
      if (!CreateDirectoryW(longPathForm(pathFromUtf8(root + "/" + d)).c_str(), nullptr))
        throw unpackError(root + "/" + d, GetLastError());
    }
    for (const pf::File& f : files) writeFile(root + "/" + f.name, f);
  } catch (...) {
    removeFolder(root);
    throw;
  }
  return root;
}

}  // namespace

std::string ownExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) {
      path.resize(n);
      return utf8FromWide(path);
    }
    path.resize(path.size() * 2);  // cut short: a long path
  }
}

UnpackedResources::UnpackedResources(const std::string& executable, bool required) {
  const std::string missing =
      "程序文件缺少附带的资源，文件可能不完整 (no resource payload at the end of the program file: truncated?)";
  std::ifstream in(pathFromUtf8(executable), std::ios::binary);
  if (!in) {
    // A plain program that cannot read its own file still runs as before.
    if (!required) return;
    throw unpackError("opening the program file " + executable, GetLastError());
  }
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  std::optional<pf::Trailer> trailer;
  if (size >= pf::kTrailerSize) trailer = pf::findTrailer(readAt(in, size - pf::kTrailerSize, pf::kTrailerSize));
  if (!trailer) {
    if (required) throw std::runtime_error(missing);
    return;
  }
  pf::checkTrailer(*trailer, size);
  const std::string payload = readAt(in, size - pf::kTrailerSize - trailer->payload_length, trailer->payload_length);
  const std::vector<pf::File> files = pf::readPayload(payload, *trailer);
  folder_ = unpack(files) + "/";
}

UnpackedResources::~UnpackedResources() {
  if (folder_.empty()) return;
  removeFolder(folder_.substr(0, folder_.size() - 1));
}
