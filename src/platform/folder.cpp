// folder.cpp: the output folder's path taken apart: its parents made and used as they stand, its
// last component checked like a course folder.
#include "platform/folder.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/utf8_path.h"

namespace {

// An output path taken apart: where its walk starts, and its components in order, "." and ".."
// among them, to be walked one at a time.
struct OutputPath {
  std::filesystem::path start;    // the root (a UNC path's share with it); empty: the working folder
  std::vector<std::string> names;  // every component after it, as typed
  std::string shown;               // as typed, with one "/" at its end
};

OutputPath splitOutput(const std::string& text) {
  const std::filesystem::path path = pathFromUtf8(text);
  OutputPath split;
  split.start = path.root_path();
  const std::string root_name = utf8FromPath(path.root_name());
  bool unc = root_name.size() > 2 && (root_name[0] == '/' || root_name[0] == '\\') && root_name[1] == root_name[0];
  for (const std::filesystem::path& part : path.relative_path()) {
    const std::string name = utf8FromPath(part);
    if (unc) {  // the share belongs to the start
      split.start /= part;
      unc = false;
      continue;
    }
    if (!name.empty() && name != ".") split.names.push_back(name);
  }
  const char end = text.empty() ? '/' : text.back();
  split.shown = end == '/' || end == '\\' ? text : text + "/";
  return split;
}

}  // namespace

std::string notAFolderText(const std::string& shown, bool above) {
  if (!above) return kNotAFolder + shown;
  return kCannotCreateFolder + shown + ": " + bilingual("不是文件夹", "not a folder");
}

std::optional<Folder> Folder::walkOutput(const std::string& text, bool create) {
  const OutputPath split = splitOutput(text);
  // "." and ".." are steps of the same walk: ".." goes back to the folder the walk came from, never
  // to the parent of a link's target, so "SHARED/lnk/." and "SHARED/lnk/.." judge lnk as
  // "SHARED/lnk" does. Only a ".." above where the walk started opens a parent by path, and that
  // folder is judged as the rest are.
  std::filesystem::path start = split.start;
  std::vector<Folder> walked;
  walked.push_back(start.empty() ? working() : at(utf8FromPath(start)));
  std::size_t last_name = split.names.size();
  for (std::size_t i = split.names.size(); i-- > 0;)
    if (split.names[i] != "..") {
      last_name = i;
      break;
    }
  for (std::size_t i = 0; i < split.names.size(); ++i) {
    const std::string& name = split.names[i];
    if (name == "..") {
      if (walked.size() > 1) {
        walked.pop_back();
        continue;
      }
      start /= "..";
      walked.back() = at(utf8FromPath(start));
      walked.back().requireOurs();
      continue;
    }
    const Folder& folder = walked.back();
    if (!folder.holds(name)) {
      if (!create) return std::nullopt;
      folder.makeChild(name);
    }
    walked.push_back(folder.openChild(name, i != last_name));
  }
  Folder folder = std::move(walked.back());
  // The working folder is where the user stands, a root is the system's: a path that ends there
  // ("." or "/") is judged all the same, and the refusal names the working folder by its path.
  folder.shown_ = split.shown;
  if (start.empty() && walked.size() == 1) {
    std::error_code unknown;
    const std::filesystem::path here = std::filesystem::current_path(unknown);
    if (!unknown) folder.shown_ = utf8FromPath(here) + "/";
  }
  folder.requireOurs();
  folder.shown_ = split.shown;
  return folder;
}

Folder Folder::workingOutput() {
  Folder folder = std::move(*walkOutput(".", false));
  folder.shown_ = "";
  return folder;
}

Folder Folder::output(const std::string& text) { return std::move(*walkOutput(text, true)); }

std::optional<Folder> Folder::existingOutput(const std::string& text) {
  // A missing folder can be made only below folders of ours: not below a file, a link that leads
  // nowhere, or another account's folder.
  return walkOutput(text, false);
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
