// folder.cpp: the output folder's path taken apart: its parents made and used as they stand, its
// last component checked like a course folder.
#include "platform/folder.h"

#include <stdexcept>
#include <system_error>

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

Folder Folder::output(const std::string& text) {
  const OutputPath split = splitOutput(text);
  if (split.whole) {
    Folder whole = at(text);
    whole.requireOurs();
    return whole;
  }
  std::error_code error;
  if (!split.parent.empty()) std::filesystem::create_directories(split.parent, error);
  if (error)
    throw std::runtime_error(kCannotCreateFolder + utf8FromPath(split.parent) + ": " +
                             error.message());
  Folder folder = split.parent.empty() ? working().child(split.last) : at(utf8FromPath(split.parent)).child(split.last);
  folder.shown_ = split.shown;
  return folder;
}

std::optional<Folder> Folder::existingOutput(const std::string& text) {
  const OutputPath split = splitOutput(text);
  if (split.whole) return output(text);
  // What is missing can be made only below a folder: not below a file or a link that leads nowhere.
  std::error_code error;
  std::filesystem::path above = split.parent;
  while (!above.empty() && !std::filesystem::exists(std::filesystem::symlink_status(above, error)) &&
         above.has_relative_path())
    above = above.parent_path();
  if (!above.empty() && !std::filesystem::is_directory(std::filesystem::status(above, error)))
    throw std::runtime_error(kCannotCreateFolder + utf8FromPath(above) +
                             ": " + bilingual("不是文件夹", "not a folder"));
  if (above != split.parent) return std::nullopt;
  std::optional<Folder> folder =
      split.parent.empty() ? working().existingChild(split.last) : at(utf8FromPath(split.parent)).existingChild(split.last);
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
