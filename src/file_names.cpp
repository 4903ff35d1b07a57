// file_names.cpp: path-safe names, the course's folder, and the names of one video's files, cut to the file system's limit.
#include "file_names.h"

#include <algorithm>
#include <set>

#include "download/file_download.h"
#include "platform/names.h"
#include "text.h"

namespace {

// The longest file or folder name the file system takes, in bytes.
constexpr std::size_t kMaxFileNameBytes = 255;

// The longest name of a saved file: the download's working files beside it add their suffix.
constexpr std::size_t kMaxSavedFileNameBytes = kMaxFileNameBytes - kWorkingSuffixBytes;

// The length of a leading "[第N集]", which a shortened name keeps.
std::size_t episodePrefixLength(const std::string& name) {
  const std::string open = "[第", close = "集]";
  if (name.rfind(open, 0) != 0) return 0;
  std::size_t at = open.size();
  while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
  if (at == open.size() || name.compare(at, close.size(), close) != 0) return 0;
  return at + close.size();
}

// prefix + title + label + ending, within kMaxSavedFileNameBytes: the title gives way first, then
// the label.
std::string fitFileName(const std::string& name, std::string label, const std::string& ending) {
  const std::size_t prefix_length = episodePrefixLength(name);
  const std::string prefix = name.substr(0, prefix_length);
  std::string title = name.substr(prefix_length);
  const std::size_t fixed = prefix.size() + label.size() + ending.size();
  if (fixed + title.size() > kMaxSavedFileNameBytes)
    title = cutUtf8(title, fixed < kMaxSavedFileNameBytes ? kMaxSavedFileNameBytes - fixed : 0);
  const std::size_t rest = prefix.size() + title.size() + ending.size();
  if (rest + label.size() > kMaxSavedFileNameBytes)
    label = cutUtf8(label, rest < kMaxSavedFileNameBytes ? kMaxSavedFileNameBytes - rest : 0);
  return platformSafeName(prefix + title + label + ending);
}

}  // namespace

std::string pathSafeName(const std::string& name) {
  std::string safe = withoutControlCharacters(name);
  std::replace_if(safe.begin(), safe.end(), [](char c) { return c == '/' || c == '\\'; }, '_');
  return safe;
}

std::string courseFolderName(const std::string& course_name) {
  std::string safe = cutUtf8(pathSafeName(course_name), kMaxFileNameBytes - 1);
  // "", "." and ".." (or any run of dots) would name this folder or a parent.
  if (safe.find_first_not_of('.') == std::string::npos) safe = "_" + safe;
  return platformSafeName(safe);
}

Folder openCourseFolder(const std::string& course_name, const Folder& parent) {
  return parent.child(courseFolderName(course_name));
}

std::vector<std::pair<std::string, std::string>> videoFiles(const VideoEntry& video, Quality quality) {
  const std::string name = pathSafeName(video.name);
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back(fitFileName(name, " - " + qualityLabel(quality), ".mp4"), video.url.value_or(""));
  std::set<std::string> taken = {files.front().first};
  for (const auto& [track, url] : video.srt) {
    const std::string label = " - " + pathSafeName(track);
    // Two tracks may come out alike once made path-safe ("中/英", "中_英"): the later one gets a number.
    // The number goes with the ending, which shortening never cuts, so each n gives a name of its
    // own and the loop ends within taken.size() + 1 tries.
    std::string file = fitFileName(name, label, "字幕.srt");
    for (std::size_t n = 2; taken.count(file); ++n)
      file = fitFileName(name, label, " (" + std::to_string(n) + ")字幕.srt");
    taken.insert(file);
    files.emplace_back(file, url);
  }
  return files;
}
