// folder.cpp: the output folder's path taken apart: its parents made and used as they stand, its
// last component checked like a course folder.
#include "platform/folder.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include "utf8_path.h"

namespace {

struct OutputPath {
  std::filesystem::path parent;  // empty: the working folder
  std::string last;              // the last component
  std::string shown;             // as typed, with one "/" at its end
  bool whole = false;            // a root, "." or "..": no last component to judge on its own
};

OutputPath splitOutput(const std::string& text) {
  std::filesystem::path path = pathFromUtf8(text);
  // "dir/" names dir: its last component is the one before the separators.
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  OutputPath split;
  split.last = utf8FromPath(path.filename());
  split.parent = path.parent_path();
  const char end = text.empty() ? '/' : text.back();
  split.shown = end == '/' || end == '\\' ? text : text + "/";
  split.whole = split.last.empty() || split.last == "." || split.last == "..";
  return split;
}

}  // namespace

std::string notAFolderText(const std::string& shown, bool above) {
  if (!above) return kNotAFolder + shown;
  return kCannotCreateFolder + shown + ": " + bilingual("不是文件夹", "not a folder");
}

std::optional<Folder> Folder::aboveOutput(const std::filesystem::path& parents, bool create) {
  // Where the walk starts: the root (a UNC path's share with it), else the working folder, and
  // from either the folders above that a leading ".." names; the rest is walked by name.
  const std::filesystem::path normal = parents.lexically_normal();
  std::filesystem::path start = normal.root_path();
  const std::string root_name = utf8FromPath(normal.root_name());
  bool unc = root_name.size() > 2 && (root_name[0] == '/' || root_name[0] == '\\') && root_name[1] == root_name[0];
  bool climbs = false;
  std::vector<std::string> names;
  for (const std::filesystem::path& part : normal.relative_path()) {
    const std::string name = utf8FromPath(part);
    if (name.empty() || name == ".") continue;
    if (unc || (name == ".." && names.empty())) {
      start /= part;
      climbs = climbs || name == "..";
      unc = false;
      continue;
    }
    names.push_back(name);
  }
  Folder folder = start.empty() ? working() : at(utf8FromPath(start));
  // The working folder is where the user stands, a root is the system's; a folder above the
  // working one is judged as the rest are.
  if (climbs) folder.requireOurs();
  for (const std::string& name : names) {
    if (!folder.holds(name)) {
      if (!create) return std::nullopt;
      folder.makeChild(name);
    }
    folder = folder.openChild(name, true);
  }
  return folder;
}

Folder Folder::output(const std::string& text) {
  const OutputPath split = splitOutput(text);
  if (split.whole) {
    Folder whole = at(text);
    whole.requireOurs();
    return whole;
  }
  Folder folder = aboveOutput(split.parent, true)->child(split.last);
  folder.shown_ = split.shown;
  return folder;
}

std::optional<Folder> Folder::existingOutput(const std::string& text) {
  const OutputPath split = splitOutput(text);
  if (split.whole) return output(text);
  // A missing folder can be made only below folders of ours: not below a file, a link that leads
  // nowhere, or another account's folder.
  std::optional<Folder> above = aboveOutput(split.parent, false);
  if (!above) return std::nullopt;
  std::optional<Folder> folder = above->existingChild(split.last);
  if (folder) folder->shown_ = split.shown;
  return folder;
}

Folder Folder::child(const std::string& name) const {
  makeChild(name);
  return openChild(name);
}

std::optional<Folder> Folder::existingChild(const std::string& name) const {
  if (!holds(name)) return std::nullopt;
  return openChild(name);
}

Folder::Folder(Folder&& other) noexcept
    : handle_(other.handle_), shown_(std::move(other.shown_)), final_path_(std::move(other.final_path_)) {
  other.handle_ = kNoHandle;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) closeHandle(handle_);
    handle_ = other.handle_;
    shown_ = std::move(other.shown_);
    final_path_ = std::move(other.final_path_);
    other.handle_ = kNoHandle;
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ != kNoHandle) closeHandle(handle_);
}
