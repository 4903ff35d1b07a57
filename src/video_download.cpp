// video_download.cpp: one video's files downloaded one after another on the phase's transfer loop.
#include "video_download.h"

#include <stdexcept>

#include "download/download_phase.h"
#include "download/file_download.h"
#include "file_names.h"
#include "messages.h"

void downloadVideo(const VideoEntry& video, const Folder& folder, Quality quality, const DownloadContext& context) {
  const auto files = videoFiles(video, quality);
  if (files.front().second.empty())
    throw std::runtime_error(folder.shown() + files.front().first + ": " +
                             bilingual("页面没有这个画质的视频地址", "no video address for this quality"));
  for (const auto& [file, url] : files) downloadFile(url, folder, file, context);
}
