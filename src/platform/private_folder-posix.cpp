// private_folder-posix.cpp: private folders made with mkdtemp, checked and held by descriptor; removal
// with unlinkat through descriptors, so no link planted inside can lead it elsewhere.
#include "platform/private_folder-posix.h"
#include "platform/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/messages.h"
#include "platform/ending.h"
#include "platform/watchdog.h"

namespace {

std::runtime_error folderError(const std::string& what, int err) {
  return std::runtime_error(bilingual("临时文件夹出错", "temporary folder failure") + ": " + what + ": " + std::strerror(err));
}

void removeContents(int dir_fd, int depth) {
  // A fresh descriptor for the listing: fdopendir takes it over, and its offset is its own.
  const int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* dir = fdopendir(list_fd);
  if (!dir) {
    close(list_fd);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (unlinkat(dir_fd, name, 0) == 0 || errno != EISDIR) continue;
    // A folder: empty it through its own descriptor (O_NOFOLLOW: a link is just unlinked above).
    if (depth < 256) {
      const int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        removeContents(sub, depth + 1);
        close(sub);
      }
    }
    unlinkat(dir_fd, name, AT_REMOVEDIR);
  }
  closedir(dir);
}

// The folder's current name, from the descriptor (the kernel keeps it up to date on a rename).
std::string currentName(int dir_fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<std::size_t>(n));
}

bool safeParent(const struct stat& st) {
  const bool sticky = (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & S_IWOTH) && !sticky) return false;
  // Group-writable is fine only for our own group.
  if ((st.st_mode & S_IWGRP) && !sticky && st.st_gid != getegid()) return false;
  return true;
}

// Whether account can enter folder: every folder on the way must let it pass (its primary group
// only, as helpers run without supplementary groups).
bool enterableBy(const std::string& folder, const Account& account) {
  char* real = realpath(folder.c_str(), nullptr);
  if (!real) return false;
  std::string path = real;
  std::free(real);
  while (true) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    const bool pass = st.st_uid == account.uid ? (st.st_mode & S_IXUSR) != 0
                      : st.st_gid == account.gid ? (st.st_mode & S_IXGRP) != 0
                                                 : (st.st_mode & S_IXOTH) != 0;
    if (!pass) return false;
    if (path == "/") return true;
    const std::size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace

void removeFolderTree(int dir_fd) {
  struct stat st {};
  if (fstat(dir_fd, &st) != 0) return;
  // A few rounds: a browser helper that outlives the browser by a moment (Chromium's crash
  // handler runs in a session of its own) may still add a file while the folder is emptied.
  for (int round = 0; round < 5; ++round) {
    removeContents(dir_fd, 0);
    const std::string name = currentName(dir_fd);
    if (name.empty() || name[0] != '/') return;  // gone already (" (deleted)") or unknown
    if (removeFolderIfSame(name, st.st_dev, st.st_ino) || errno != ENOTEMPTY) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool removeFolderIfSame(const std::string& path, dev_t dev, ino_t ino) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_dev != dev || st.st_ino != ino) {
    errno = ESTALE;
    return false;
  }
  return rmdir(path.c_str()) == 0;
}

namespace {

// parent itself, when other users can neither rename nor replace what is made in it.
std::string checkedParent(std::string parent) {
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  struct stat st {};
  if (stat(parent.c_str(), &st) != 0) throw folderError(parent, errno);
  if (!S_ISDIR(st.st_mode)) throw folderError(parent, ENOTDIR);
  const std::string unsafe =
      bilingual("临时文件夹不安全，其他用户可以替换其中的文件夹", "unsafe temporary folder") + ": " + parent + ": ";
  if (!safeParent(st))
    throw std::runtime_error(
        unsafe + bilingual("其他用户可以写入，且没有粘滞位", "other users can write into it and it has no sticky bit"));
  if (st.st_uid != geteuid() && st.st_uid != 0)
    throw std::runtime_error(unsafe + bilingual("它属于其他用户", "it belongs to another user"));
  return parent;
}

}  // namespace

std::string checkedTemporaryParent() {
  const char* env = std::getenv("TMPDIR");
  return checkedParent(env && *env ? env : "/tmp");
}

PrivateFolder::PrivateFolder(const std::string& prefix, const std::optional<Account>& owner, std::size_t max_length) {
  std::string parent = checkedTemporaryParent();
  const auto fits = [&](const std::string& base) {
    return max_length == 0 || base.size() + 1 + prefix.size() + 6 <= max_length;
  };
  if (!fits(parent)) {
    // A shorter base, under the same checks; the system's own is the usual one.
    std::string shorter;
    try {
      shorter = checkedParent("/tmp");
    } catch (const std::exception&) {
    }
    if (shorter.empty() || !fits(shorter)) {
      const std::string most = std::to_string(max_length);
      throw std::runtime_error(
          bilingual("临时文件夹的路径太长", "the temporary folder's path is too long") + ": " + parent + ": " +
          bilingual("其中浏览器的文件夹最长 " + most + " 个字符，请把 TMPDIR 设为较短的文件夹",
                    "the browser's folder in it may be at most " + most +
                        " characters long (a local socket's name is limited); set TMPDIR to a shorter folder"));
    }
    parent = shorter;
  }
  if (owner && !enterableBy(parent, *owner)) {
    throw std::runtime_error(bilingual("临时文件夹不能被浏览器的帐户进入",
                                       "the temporary folder cannot be entered by the account the browser runs as, uid " +
                                           std::to_string(owner->uid)) +
                             ": " + parent);
  }
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  // No ending signal between making the folder and registering its removal.
  EndingHold hold;
  if (!mkdtemp(pattern.data())) throw folderError("mkdtemp " + pattern, errno);
  const int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    // Renamed and replaced in between: what is there now is not ours to remove.
    const int err = fd < 0 ? errno : EEXIST;
    if (fd >= 0) close(fd);
    throw folderError("the new folder " + pattern + " was replaced", err);
  }
  // Whatever the umask took away, the owner needs all of it (and nobody else anything).
  if (fchmod(fd, 0700) != 0 || (owner && fchown(fd, owner->uid, owner->gid) != 0)) {
    const int err = errno;
    removeFolderTree(fd);
    close(fd);
    throw folderError(pattern, err);
  }
  path_ = pattern;
  handle_ = fd;
  ending_handle_ = addEndingAction([fd] { removeFolderTree(fd); });
  watchFolder(path_);
}

PrivateFolder::~PrivateFolder() {
  if (handle_ < 0) return;
  forgetEndingAction(ending_handle_);
  removeFolderTree(handle_);
  forgetFolder(path_);
  close(handle_);
  handle_ = -1;
}
