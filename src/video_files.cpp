// video_files.cpp: names the files of one video and downloads them one after another.
#include "video_files.h"

#include <algorithm>
#include <stdexcept>

#include "connection_budget.h"
#include "downloader.h"
#include "quality.h"

std::string pathSafeName(const std::string& name) {
  std::string safe = name;
  std::replace_if(safe.begin(), safe.end(), [](char c) { return c == '/' || c == '\\' || c == '\0'; }, '_');
  return safe;
}

std::string courseFolderName(const std::string& course_name) {
  std::string safe = pathSafeName(course_name);
  // "", "." and ".." (or any run of dots) would name this folder or a parent.
  if (safe.find_first_not_of('.') == std::string::npos) safe = "_" + safe;
  return safe;
}

void downloadVideo(const VideoEntry& video, const std::string& path, const std::string& quality,
                   ConnectionBudget& budget) {
  const std::string name = pathSafeName(video.name);
  const std::string file = name + " - " + qualityLabel(quality) + ".mp4";
  if (!video.url || video.url->empty())
    throw std::runtime_error(path + file + ": 页面没有这个画质的视频地址 (no video address for this quality)");
  ConnectionSlot slot = budget.acquire();
  downloadFile(*video.url, path, file, slot);
  for (const auto& [track, url] : video.srt)
    downloadFile(url, path, name + " - " + pathSafeName(track) + "字幕.srt", slot);
}
