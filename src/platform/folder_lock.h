// folder_lock.h (platform): one run at a time in a folder: a lock file of the user's own in it,
// held while a run saves there, so a second run on the same files stops at once instead of
// failing late over a .part the first one holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/folder.h"

// The lock file's name in the folder.
inline const std::string kFolderLockName = ".coursedl.lock";
inline const std::string kFolderInUse =
    bilingual("另一个 coursedl 正在保存到这个文件夹", "another coursedl run is saving into this folder") + ": ";

class FolderLock {
 public:
  // Takes the folder's lock. Throws std::runtime_error (kFolderInUse and the folder) when another
  // run holds it, or naming the lock file when it is another account's or no regular file.
  explicit FolderLock(const Folder& folder);
  // Removes the lock file and lets the lock go; an ending signal does the same.
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  void release();  // once, from the destructor or the ending action
  const Folder& folder_;
  std::atomic<std::intptr_t> handle_;
  int ending_ = -1;
};
