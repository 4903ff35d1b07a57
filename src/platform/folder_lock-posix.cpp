// folder_lock-posix.cpp: the lock file opened without following a link and held with flock; the
// file is removed while it is still held, and a run that locked a file already removed tries again.
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/ending.h"
#include "platform/output_file.h"
#include "platform/owner-posix.h"

namespace {

constexpr std::intptr_t kNone = -1;

}  // namespace

FolderLock::FolderLock(const Folder& folder) : folder_(folder), handle_(kNone) {
  const int at = static_cast<int>(folder.handle());
  const std::string shown = folder.shown() + kFolderLockName;
  // A few rounds at most: each lost one means a run ended (and removed its file) just then.
  for (int round = 0; round < 10; ++round) {
    const int fd = ::openat(at, kFolderLockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(shown + ": " + kCannotCreateFile + ": " + std::strerror(errno));
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || !ownedByUsOrRoot(held.st_uid)) {
      ::close(fd);
      if (!ownedByUsOrRoot(held.st_uid)) throw std::runtime_error(othersFileText(shown, accountName(held.st_uid)));
      throw std::runtime_error(shown + ": " + kNotARegularFile);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) throw std::runtime_error(kFolderInUse + (folder.shown().empty() ? "." : folder.shown()));
      throw std::runtime_error(shown + ": " + std::strerror(err));
    }
    struct stat named {};
    if (::fstatat(at, kFolderLockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      handle_ = fd;
      // Ctrl+C ends the program without its destructors: the file goes all the same.
      ending_ = addEndingAction([this] { release(); });
      return;
    }
    ::close(fd);
  }
  throw std::runtime_error(kFolderInUse + (folder.shown().empty() ? "." : folder.shown()));
}

void FolderLock::release() {
  const std::intptr_t fd = handle_.exchange(kNone);
  if (fd == kNone) return;
  // Removed while still held: a run waiting on this file finds it gone and takes a new one.
  ::unlinkat(static_cast<int>(folder_.handle()), kFolderLockName.c_str(), 0);
  ::close(static_cast<int>(fd));
}

FolderLock::~FolderLock() {
  if (ending_ >= 0) forgetEndingAction(ending_);
  release();
}
