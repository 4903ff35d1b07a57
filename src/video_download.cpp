// video_download.cpp: one video's files downloaded one after another, on one connection of the phase's budget.
#include "video_download.h"

#include <stdexcept>

#include "download/connection_budget.h"
#include "download/download_phase.h"
#include "download/file_download.h"
#include "file_names.h"
#include "messages.h"

void downloadVideo(const VideoEntry& video, const Folder& folder, Quality quality, const DownloadContext& context) {
  const auto files = videoFiles(video, quality);
  if (files.front().second.empty())
    throw std::runtime_error(folder.shown() + files.front().first + ": " +
                             bilingual("页面没有这个画质的视频地址", "no video address for this quality"));
  ConnectionSlot slot = context.connections.acquire();
  for (const auto& [file, url] : files) downloadFile(url, folder, file, slot, context.settings, context.reporter);
}
