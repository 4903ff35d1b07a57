// user_file-posix.cpp: the user's files opened without waiting (O_NONBLOCK: a FIFO opens at once and
// is seen for what it is), and the file and the folders above it judged by owner and mode.
#include "platform/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/descriptor-posix.h"
#include "platform/owner-posix.h"

namespace {

[[noreturn]] void cannotRead(const std::string& path, int err) {
  throw std::runtime_error(path + ": " + bilingual("无法读取", "cannot read") + ": " + std::strerror(err));
}

std::string canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) cannotRead(path, errno);
  return resolved.get();
}

// Why another account could change what info describes ("" when none could). A folder whose
// sticky bit is set keeps others from renaming or removing what is ours inside it.
std::string othersWrite(const struct stat& info, bool folder) {
  if (!ownedByUsOrRoot(info.st_uid)) return bilingual("属于", "owned by") + " " + accountName(info.st_uid);
  const bool sticky_folder = folder && (info.st_mode & S_ISVTX) != 0;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_folder) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return bilingual("组或其他用户可写", "writable by group or others") + " " + mode;
  }
  return "";
}

void refuse(const std::string& shown, const std::string& why) {
  throw OthersCanWrite(shown + ": " + kOthersCanWrite + ": " + why);
}

// The folders above the canonical file, judged up to the home folder when the file lies in it.
void requireOwnFolders(const std::string& file, const std::string& shown) {
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(h, nullptr), &std::free);
    if (resolved) home = resolved.get();
  }
  std::string folder = file;
  while (folder.size() > 1) {
    const std::size_t slash = folder.rfind('/');
    folder = slash == 0 ? "/" : folder.substr(0, slash);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) cannotRead(folder, errno);
    const std::string why = othersWrite(info, true);
    if (!why.empty()) refuse(shown, bilingual("所在的文件夹", "the folder above it") + " " + folder + " " + why);
    if (folder == home) break;
  }
}


}  // namespace

void requireOwnFile(const std::string& path) {
  const std::string file = canonical(path);
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) cannotRead(path, errno);
  const std::string why = othersWrite(info, false);
  if (!why.empty()) refuse(path, why);
  requireOwnFolders(file, path);
  // A link named is judged where it stands too: whoever may replace it there chooses what runs.
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
    if (!ownedByUsOrRoot(named.st_uid)) refuse(path, bilingual("链接属于", "a link owned by") + " " + accountName(named.st_uid));
    const std::size_t slash = path.rfind('/');
    const std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    requireOwnFolders(canonical(above) + "/link", path);
  }
}

std::string readUserFile(const std::string& path, FileTrust trust) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) cannotRead(path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) cannotRead(path, errno);
  if (!S_ISREG(info.st_mode)) {
    const char* kind = S_ISDIR(info.st_mode) ? "folder" : S_ISFIFO(info.st_mode) ? "FIFO"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "device" : "socket";
    throw std::runtime_error(path + ": " + kNotRegularUserFile + ": " + kind);
  }
  if (trust == FileTrust::OwnOnly) {
    const std::string why = othersWrite(info, false);
    if (!why.empty()) refuse(path, why);
    requireOwnFile(path);
    // The file judged by its path is the one held: nothing above it let another account swap it.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || named.st_dev != info.st_dev || named.st_ino != info.st_ino)
      refuse(path, bilingual("读取时被替换", "replaced while being read"));
  }
  if (static_cast<std::uint64_t>(info.st_size) > kLargestUserFile)
    throw std::runtime_error(path + ": " + kUserFileTooLarge + ": > " + std::to_string(kLargestUserFile >> 20) + " MiB");
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) cannotRead(path, errno);
    if (n == 0) break;
    // The size said at the start may have grown since.
    if (text.size() + static_cast<std::size_t>(n) > kLargestUserFile)
      throw std::runtime_error(path + ": " + kUserFileTooLarge + ": > " + std::to_string(kLargestUserFile >> 20) + " MiB");
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}
