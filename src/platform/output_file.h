// output_file.h (platform): the files downloads write: created new or reopened without following
// links, written at offsets, and renamed over their final name, each relative to its open folder; per OS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/folder.h"

// What could not be done to a file; the path and the system's reason go with it.
inline const std::string kCannotCreateFile = bilingual("无法创建文件", "cannot create file");
inline const std::string kCannotOpenFile = bilingual("无法打开文件", "cannot open file");
inline const std::string kCannotReadFileSize = bilingual("无法读取文件大小", "cannot read file size");
inline const std::string kCannotWriteFile = bilingual("无法写入文件", "cannot write file");
inline const std::string kCannotTruncateFile = bilingual("无法截断文件", "cannot truncate file");
inline const std::string kCannotFlushFile = bilingual("无法把文件写到磁盘", "cannot flush file");
inline const std::string kCannotCloseFile = bilingual("无法关闭文件", "cannot close file");
inline const std::string kCannotLookAtFile = bilingual("无法查看文件", "cannot look at file");
inline const std::string kCannotRenameFile = bilingual("无法重命名文件", "cannot rename file");
inline const std::string kCannotRemoveFile = bilingual("无法删除文件", "cannot remove file");
inline const std::string kNotARegularFile = bilingual("不是普通文件", "not a regular file");
inline const std::string kCannotReserveSpace = bilingual("无法预留磁盘空间", "cannot reserve disk space");

// What reserve() did.
enum class Reserved { done, unsupported, no_room };

// One open output file. Errors throw std::runtime_error naming the path and the system's reason.
class OutputFile {
 public:
  // A new file that must not exist yet (no link, FIFO or file of that name is ever opened).
  static OutputFile createNew(const FolderEntry& entry);
  // An existing regular file of ours, opened for writing without following a link; a FIFO,
  // device, folder or link at that name fails at once and never blocks, and a file of another
  // account fails naming its owner.
  static OutputFile openExisting(const FolderEntry& entry);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // closes quietly; call close() to see its errors

  std::uint64_t size() const;
  // The bytes the file takes on the disk: less than size() for a sparse file.
  std::uint64_t allocated() const;
  // Gives the file its whole size at once, the disk's blocks taken now, so a full disk is seen here
  // and not after bytes were fetched; bytes already written stay. no_room and unsupported (a file
  // system that cannot reserve: the writes then take the blocks) leave the file as it was; other
  // failures throw.
  Reserved reserve(std::uint64_t size);
  // Safe from several threads at once for distinct ranges.
  void writeAt(const char* data, std::size_t size, std::uint64_t offset);
  void truncate(std::uint64_t size);
  void sync();
  // Starts the disk writing [offset, offset + size) without waiting for it, so a later sync()
  // has little left to do. Where the system offers no such call it does nothing.
  void startWriteBack(std::uint64_t offset, std::uint64_t size);
  void close();
  bool isOpen() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  OutputFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  [[noreturn]] void fail(const std::string& what) const;

  std::intptr_t handle_ = kNoHandle;
  std::string path_;  // UTF-8, for messages
};

// What stands at a name, looked at without following a link.
enum class EntryKind { missing, regular_file, other };
struct EntryInfo {
  EntryKind kind = EntryKind::missing;
  std::uint64_t size = 0;
};
EntryInfo lookAtEntry(const FolderEntry& entry);

// Throws, naming the entry and its owner, when what stands at its name (a link included) belongs
// to another account: not the user running the program nor root (Windows: nor the administrators
// or the system). Nothing there, or ours, passes.
void requireOwnEntry(const FolderEntry& entry);

// Renames from over to (both in one folder), replacing whatever entry of ours stood at to (a link
// is replaced, not followed); an entry of another account there is refused as requireOwnEntry does.
void replaceEntry(const FolderEntry& from, const FolderEntry& to);

// Removes a file or link at path; a missing one is no error.
void removeEntry(const FolderEntry& entry);

// The contents of a small regular file (not followed through a link), or nothing when absent;
// a file of another account is refused as requireOwnEntry does.
std::optional<std::string> readSmallFile(const FolderEntry& entry);

// The bytes a file in folder may still take: what this user may use (root: the file system's
// reserve too).
std::uint64_t freeSpace(const Folder& folder);

// Writes text over a small existing file in place: for a state that must reach the disk when
// there is no room for a new file beside it. A file missing, or another account's, throws.
void overwriteSmallFile(const FolderEntry& entry, const std::string& text);

// Writes text to path whole or not at all: a new file beside it, then renamed over.
void writeFileAtomically(const FolderEntry& entry, const std::string& text);
