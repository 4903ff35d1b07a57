// folder.h (platform): the folders downloads write into, opened once and held so that a rename
// during the run cannot send their files elsewhere, and the entries made inside them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/messages.h"

// One open folder. Errors throw std::runtime_error with a message for the user ("中文 (English): path").
class Folder {
 public:
  // The working folder, as it stands.
  static Folder working();
  // The working folder as a run saves into it: judged as output(".") judges it (another account's
  // is refused, naming it), shown as working() is.
  static Folder workingOutput();
  // The folder at path (UTF-8), as it stands, links followed; for a caller that names its own folder.
  static Folder at(const std::string& path);
  // The folder a run saves into (UTF-8, as typed): walked one component at a time from the working
  // folder or the root, each missing one made and each taken as child() takes a name; "." stays and
  // ".." goes back along the walk, so no link is followed by either. Throws, having written nothing
  // there, when it or a folder on the way is a file, a link that leads nowhere, or not ours.
  static Folder output(const std::string& path);
  // The same when the folder exists; nothing when it is still to be made (and could be: the
  // nearest folder above it that exists is a folder). Throws as output() does, having made nothing.
  static std::optional<Folder> existingOutput(const std::string& path);

  // The folder name (one component) inside this one, created when missing. A link of that name is
  // followed only when it belongs to the user running the program or to root, and the folder is
  // used only when it belongs to that user or root: another account cannot point our files into
  // a folder of its choosing, nor hand us a folder it prepared. Anything else throws.
  Folder child(const std::string& name) const;
  // The same when something stands at name; nothing when name is free.
  std::optional<Folder> existingChild(const std::string& name) const;

  // Throws (kCannotWriteFolder) unless files can be made in this folder: checked before a run
  // starts its browser, so a read-only folder is said at once, not after the pages are read.
  void requireWritable() const;
  // The folder was removed while it was held: files made in it would be lost. (Windows holds it
  // without FILE_SHARE_DELETE, so it is never removed while held.)
  bool removed() const;

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // "" for the working folder, else its path as given followed by "/": the prefix of names in messages.
  const std::string& shown() const { return shown_; }
  // POSIX: the folder's descriptor. Windows: its handle, held without FILE_SHARE_DELETE.
  std::intptr_t handle() const { return handle_; }
  // Windows: the folder's final path, to which names inside it are joined. POSIX: empty.
  const std::filesystem::path& finalPath() const { return final_path_; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  Folder(std::intptr_t handle, std::string shown, std::filesystem::path final_path = {})
      : handle_(handle), shown_(std::move(shown)), final_path_(std::move(final_path)) {}
  // Throws unless this folder belongs to the user running the program or to root.
  void requireOurs() const;
  static void closeHandle(std::intptr_t handle);
  // The walk of output(); nothing when a folder on the way is missing and create is false.
  static std::optional<Folder> walkOutput(const std::string& path, bool create);
  // Per OS: whether anything (a link included) stands at name; makes the folder name unless
  // something stands there; opens what stands at name as child() describes (above: on the way
  // to the folder a run saves into, see notAFolderText).
  bool holds(const std::string& name) const;
  void makeChild(const std::string& name) const;
  Folder openChild(const std::string& name, bool above = false) const;

  std::intptr_t handle_ = kNoHandle;
  std::string shown_;
  std::filesystem::path final_path_;
};

// An entry inside an open folder: name is relative to it (UTF-8).
struct FolderEntry {
  const Folder* folder;
  std::string name;
  std::string shown() const { return folder->shown() + name; }
};

// The texts of the folder failures, each followed by the folder's path, for messages and tests.
inline const std::string kNotAFolder = bilingual("已存在同名文件，不是文件夹，无法保存", "exists but is not a folder") + ": ";
inline const std::string kOthersLink =
    bilingual("文件夹是其他用户的链接，不会跟随", "the folder is a link that belongs to another user") + ": ";
inline const std::string kOthersFolder = bilingual("文件夹属于其他用户，不会使用", "the folder belongs to another user") + ": ";
inline const std::string kLinkToNothing = bilingual("链接指向的文件夹不存在", "the link leads to no folder") + ": ";
inline const std::string kCannotOpenFolder = bilingual("无法打开文件夹", "cannot open the folder") + ": ";
inline const std::string kCannotWriteFolder = bilingual("无法在文件夹里保存文件", "cannot save files in the folder") + ": ";
inline const std::string kCannotCreateFolder = bilingual("无法创建文件夹", "cannot create the folder") + ": ";
inline const std::string kNoSuchFolder = bilingual("文件夹不存在", "no such folder") + ": ";
// What stands at shown is not a folder: the one to save into (kNotAFolder), or one above it, in
// which nothing can be made.
std::string notAFolderText(const std::string& shown, bool above);
