// output_file-posix.cpp: output files opened relative to their folder's descriptor (openat and its
// kin), with flags that never follow links or block, and pwrite.
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/owner-posix.h"

namespace {

[[noreturn]] void failAt(const FolderEntry& entry, const std::string& what, int err) {
  throw std::runtime_error(entry.shown() + ": " + what + ": " + std::strerror(err));
}

int folderOf(const FolderEntry& entry) { return static_cast<int>(entry.folder->handle()); }

// Throws when info, of what stands at entry, is another account's.
void requireOurs(const FolderEntry& entry, const struct stat& info) {
  if (!ownedByUsOrRoot(info.st_uid)) throw std::runtime_error(othersFileText(entry.shown(), accountName(info.st_uid)));
}

}  // namespace

OutputFile OutputFile::createNew(const FolderEntry& entry) {
  // O_EXCL also refuses a dangling link, so nothing is ever created through one.
  int fd = ::openat(folderOf(entry), entry.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) failAt(entry, kCannotCreateFile, errno);
  return OutputFile(fd, entry.shown());
}

OutputFile OutputFile::openExisting(const FolderEntry& entry) {
  // O_NONBLOCK keeps a FIFO from holding the open until a reader comes; the type check follows.
  int fd = ::openat(folderOf(entry), entry.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) failAt(entry, kCannotOpenFile, errno == ENXIO ? EINVAL : errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw std::runtime_error(entry.shown() + ": " + kNotARegularFile);
  }
  if (!ownedByUsOrRoot(info.st_uid)) {
    ::close(fd);
    requireOurs(entry, info);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return OutputFile(fd, entry.shown());
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kNoHandle;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kNoHandle;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
}

void OutputFile::fail(const std::string& what) const {
  int err = errno;
  throw std::runtime_error(path_ + ": " + what + ": " + std::strerror(err));
}

std::uint64_t OutputFile::size() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) fail(kCannotReadFileSize);
  return static_cast<std::uint64_t>(info.st_size);
}

std::uint64_t OutputFile::allocated() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) fail(kCannotReadFileSize);
  return static_cast<std::uint64_t>(info.st_blocks) * 512u;  // st_blocks counts 512-byte units everywhere
}

Reserved OutputFile::reserve(std::uint64_t size) {
  if (size == 0) return Reserved::done;  // nothing to take; fallocate refuses a length of 0
  const int fd = static_cast<int>(handle_);
  const std::uint64_t before = this->size();
#ifdef __linux__
  // fallocate, not posix_fallocate: where the file system cannot reserve, glibc's fallback would
  // write the whole file with zeros first.
  int err = ::fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0 ? 0 : errno;
  while (err == EINTR) err = ::fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0 ? 0 : errno;
#else
  int err = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
#endif
  if (err == 0) return Reserved::done;
  // A failed reservation may keep some blocks past the old end: they go back to the disk.
  if (this->size() != before || err == ENOSPC) (void)::ftruncate(fd, static_cast<off_t>(before));
  if (err == ENOSPC) return Reserved::no_room;
  if (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) return Reserved::unsupported;
  errno = err;
  fail(kCannotReserveSpace);
}

void OutputFile::writeAt(const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    ssize_t written = ::pwrite(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(kCannotWriteFile);
    }
    if (written == 0) {
      errno = EIO;
      fail(kCannotWriteFile);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
}

void OutputFile::truncate(std::uint64_t size) {
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) fail(kCannotTruncateFile);
}

void OutputFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) fail(kCannotFlushFile);
}

void OutputFile::startWriteBack(std::uint64_t offset, std::uint64_t size) {
#ifdef __linux__
  // Only a hint: a failure here shows again, and is reported, at the sync that matters.
  ::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(offset), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)size;
#endif
}

void OutputFile::close() {
  if (handle_ == kNoHandle) return;
  int fd = static_cast<int>(handle_);
  handle_ = kNoHandle;
  if (::close(fd) != 0) fail(kCannotCloseFile);
}

std::uint64_t freeSpace(const Folder& folder) {
  struct statvfs info {};
  if (::fstatvfs(static_cast<int>(folder.handle()), &info) != 0)
    throw std::runtime_error((folder.shown().empty() ? std::string(".") : folder.shown()) + ": " + kCannotLookAtFile +
                             ": " + std::strerror(errno));
  // Root may also take the blocks the file system keeps back from the others.
  const auto blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
  return static_cast<std::uint64_t>(blocks) * static_cast<std::uint64_t>(info.f_frsize);
}

EntryInfo lookAtEntry(const FolderEntry& entry) {
  struct stat info {};
  if (::fstatat(folderOf(entry), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    failAt(entry, kCannotLookAtFile, errno);
  }
  if (!S_ISREG(info.st_mode)) return {EntryKind::other, 0};
  return {EntryKind::regular_file, static_cast<std::uint64_t>(info.st_size)};
}

void requireOwnEntry(const FolderEntry& entry) {
  struct stat info {};
  if (::fstatat(folderOf(entry), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    failAt(entry, kCannotLookAtFile, errno);
  }
  requireOurs(entry, info);
}

void replaceEntry(const FolderEntry& from, const FolderEntry& to) {
  requireOwnEntry(to);
  if (::renameat(folderOf(from), from.name.c_str(), folderOf(to), to.name.c_str()) != 0)
    failAt(to, kCannotRenameFile, errno);
}

void removeEntry(const FolderEntry& entry) {
  if (::unlinkat(folderOf(entry), entry.name.c_str(), 0) != 0 && errno != ENOENT)
    failAt(entry, kCannotRemoveFile, errno);
}

std::optional<std::string> readSmallFile(const FolderEntry& entry) {
  int fd = ::openat(folderOf(entry), entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && !ownedByUsOrRoot(info.st_uid)) {
    ::close(fd);
    requireOurs(entry, info);
  }
  if (S_ISREG(info.st_mode) && info.st_size < (1 << 20)) {
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
  }
  ::close(fd);
  return std::nullopt;
}
