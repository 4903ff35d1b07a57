// folder-posix.cpp: folders held as descriptors; a link at a folder's name judged by its owner
// through an O_PATH descriptor of the link itself, so the link read is the link judged.
#include "platform/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/utf8_path.h"
#include "platform/descriptor-posix.h"
#include "platform/owner-posix.h"

namespace {

// As many links in a row as the kernel follows in one path.
constexpr int kMaxLinks = 40;

[[noreturn]] void fail(const std::string& what, const std::string& shown, int err) {
  throw std::runtime_error(what + shown + ": " + std::strerror(err));
}

std::string withSlash(const std::string& path) {
  return path.empty() || path.back() == '/' ? path : path + "/";
}


// The folder name inside parent, a link at name followed only when it is ours or root's, each
// link's target opened from where the link stands. shown is the folder's name for messages;
// missing the message when nothing is at name; on_the_way: a folder above the output folder
// (see notAFolderText).
int openOwnFolder(int parent, const std::string& name, const std::string& shown, const std::string& missing,
                  bool on_the_way, int links_left) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno == ENOENT) throw std::runtime_error(missing + shown);
  if (errno != ELOOP && errno != ENOTDIR) fail(kCannotOpenFolder, shown, errno);

  // A link, or something else that is not a folder.
  Descriptor link(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (link.get() < 0) fail(kCannotOpenFolder, shown, errno);
  struct stat info {};
  if (::fstat(link.get(), &info) != 0) fail(kCannotOpenFolder, shown, errno);
  if (!S_ISLNK(info.st_mode)) throw std::runtime_error(notAFolderText(shown, on_the_way));
  if (!ownedByUsOrRoot(info.st_uid)) throw std::runtime_error(kOthersLink + shown);
  if (links_left == 0) fail(kCannotOpenFolder, shown, ELOOP);

  std::string target(4096, '\0');
  const ssize_t length = ::readlinkat(link.get(), "", target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size())
    fail(kCannotOpenFolder, shown, length < 0 ? errno : ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(length));

  // The target's own last component is judged the same way; the folders above it are the link's
  // owner's choice, as the parents of a typed path are the user's.
  std::filesystem::path path(target);
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  const std::string last = path.filename().string();
  if (last.empty() || last == "." || last == "..") {
    const int whole = ::openat(parent, target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (whole < 0) fail(errno == ENOENT ? kLinkToNothing : kCannotOpenFolder, shown, errno);
    return whole;
  }
  const std::string above = path.parent_path().string();
  Descriptor from(above.empty() ? ::dup(parent) : ::openat(parent, above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (from.get() < 0) fail(errno == ENOENT ? kLinkToNothing : kCannotOpenFolder, shown, errno);
  return openOwnFolder(from.get(), last, shown, kLinkToNothing, on_the_way, links_left - 1);
}

}  // namespace

Folder Folder::working() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(kCannotOpenFolder, ".", errno);
  return Folder(fd, "");
}

Folder Folder::at(const std::string& path) {
  const int fd = ::open(pathFromUtf8(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR) throw std::runtime_error(kNotAFolder + path);
    fail(kCannotOpenFolder, path, errno);
  }
  return Folder(fd, withSlash(path));
}

bool Folder::holds(const std::string& name) const {
  struct stat info {};
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != ENOENT) fail(kCannotOpenFolder, shown_ + name, errno);
  return false;
}

void Folder::makeChild(const std::string& name) const {
  if (::mkdirat(static_cast<int>(handle_), name.c_str(), 0777) != 0 && errno != EEXIST)
    fail(kCannotCreateFolder, shown_ + name, errno);
}

Folder Folder::openChild(const std::string& name, bool above) const {
  const std::string shown = shown_ + name;
  Folder folder(openOwnFolder(static_cast<int>(handle_), name, shown, kNoSuchFolder, above, kMaxLinks),
                shown + "/");
  folder.requireOurs();
  return folder;
}

void Folder::requireOurs() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) fail(kCannotOpenFolder, shown_, errno);
  if (!ownedByUsOrRoot(info.st_uid)) throw std::runtime_error(kOthersFolder + shown_);
}

void Folder::closeHandle(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

bool Folder::removed() const {
  // A removed folder held open keeps no link to it: files made in it could never be found.
  struct stat info {};
  return ::fstat(static_cast<int>(handle_), &info) == 0 && info.st_nlink == 0;
}

void Folder::requireWritable() const {
  // The kernel's own answer for this folder: its modes, ACLs and a read-only mount alike.
  if (::faccessat(static_cast<int>(handle_), ".", W_OK | X_OK, AT_EACCESS) != 0)
    fail(kCannotWriteFolder, shown_.empty() ? "." : shown_, errno);
}
