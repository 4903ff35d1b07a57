// file_names.cpp: path-safe names, the course's folder, and the names of one video's files, cut to the file system's limit.
#include "site/file_names.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "download/working_names.h"
#include "platform/names.h"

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

// A player's subtitle name: the video's base name whole, so a player finds the track beside the
// video, then the language or the track, which gives way, then number and ending. Beside a base
// at the limit the title gives way instead, to keep some of the track.
std::string playerSubtitleName(const std::string& name, const std::string& video_label, const std::string& base,
                               const std::string& piece, const std::string& number) {
  const std::string ending = number + ".srt";
  const std::size_t fixed = base.size() + 1 + ending.size();
  if (fixed < kMaxSavedFileNameBytes)
    return platformSafeName(base + "." + cutUtf8(piece, kMaxSavedFileNameBytes - fixed) + ending);
  return fitFileName(name, video_label, "." + cutUtf8(piece, 16) + ending);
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

std::string trackLanguage(const std::string& track) {
  // The track names the site uses, and their codes as players and ISO 639-1 write them.
  static const std::pair<const char*, const char*> kLanguages[] = {
      {"中文", "zh"}, {"简体中文", "zh"}, {"汉语", "zh"}, {"繁体中文", "zh-Hant"}, {"英文", "en"}, {"英语", "en"},
      {"English", "en"}, {"日文", "ja"}, {"日语", "ja"}, {"韩文", "ko"}, {"韩语", "ko"}, {"法文", "fr"},
      {"法语", "fr"}, {"德文", "de"}, {"德语", "de"}, {"西班牙文", "es"}, {"西班牙语", "es"}, {"俄文", "ru"},
      {"俄语", "ru"}};
  for (const auto& [name, code] : kLanguages)
    if (track == name) return code;
  return "";
}

std::vector<std::pair<std::string, std::string>> videoFiles(const VideoEntry& video, Quality quality,
                                                            SubtitleNames names) {
  const std::string name = pathSafeName(video.name);
  const std::string video_label = " - " + qualityLabel(quality);
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back(fitFileName(name, video_label, ".mp4"), video.url.value_or(""));
  std::set<std::string> taken = {files.front().first};
  const std::string base = files.front().first.substr(0, files.front().first.size() - 4);  // without ".mp4"
  for (const auto& [track, url] : video.srt) {
    // Classic: the track after the title. Player: the video's own base name, then the language,
    // so a player finds the track beside the video; a name of no known language stands for it.
    const std::string language = trackLanguage(track);
    // Two tracks may come out alike ("中/英" and "中_英" made path-safe, two of one language, two
    // long names alike once shortened): the later one gets a number. The number goes with the
    // ending, which shortening never cuts, so each n gives a name of its own and the loop ends
    // within taken.size() + 1 tries.
    const auto nameFor = [&](std::size_t n) {
      if (names == SubtitleNames::classic)
        return fitFileName(name, " - " + pathSafeName(track), (n > 1 ? " (" + std::to_string(n) + ")" : "") + "字幕.srt");
      return playerSubtitleName(name, video_label, base, language.empty() ? pathSafeName(track) : language,
                                n > 1 ? "-" + std::to_string(n) : "");
    };
    std::string file = nameFor(1);
    for (std::size_t n = 2; taken.count(file); ++n) file = nameFor(n);
    taken.insert(file);
    files.emplace_back(file, url);
  }
  return files;
}
