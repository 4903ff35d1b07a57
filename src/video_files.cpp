// video_files.cpp: names the files of one video and downloads them one after another.
#include "video_files.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "downloader.h"
#include "utf8_path.h"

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

std::string prepareCourseFolder(const std::string& course_name, const std::string& parent) {
  const std::string folder = parent + courseFolderName(course_name);
  const std::filesystem::path path = pathFromUtf8(folder);
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_directory(status))
      throw std::runtime_error("已存在同名文件，不是文件夹，无法保存课程 (exists but is not a folder): " + folder);
  } else {
    std::filesystem::create_directory(path);
  }
  return folder + "/";
}

std::string prepareOutputFolder(const std::string& folder) {
  const std::filesystem::path path = pathFromUtf8(folder);
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_directory(status))
      throw std::runtime_error("已存在同名文件，不是文件夹，无法保存 (exists but is not a folder): " + folder);
  } else {
    std::filesystem::create_directories(path);
  }
  const char last = folder.back();
  return last == '/' || last == '\\' ? folder : folder + "/";
}

void downloadVideo(const VideoEntry& video, const std::string& folder, Quality quality) {
  const std::string name = pathSafeName(video.name);
  const std::string file = name + " - " + qualityLabel(quality) + ".mp4";
  if (!video.url || video.url->empty())
    throw std::runtime_error(folder + file + ": 页面没有这个画质的视频地址 (no video address for this quality)");
  downloadFile(*video.url, folder, file);
  for (const auto& [track, url] : video.srt) downloadFile(url, folder, name + " - " + pathSafeName(track) + "字幕.srt");
}
