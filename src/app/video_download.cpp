// video_download.cpp: one video's files downloaded side by side on the phase's transfer loop.
#include "app/video_download.h"

#include <stdexcept>

#include "common/messages.h"
#include "download/download_phase.h"
#include "download/file_download.h"
#include "platform/output_file.h"
#include "site/file_names.h"

void downloadVideo(const VideoEntry& video, const Folder& folder, Quality quality, const DownloadContext& context,
                   SubtitleNames names) {
  const auto files = videoFiles(video, quality, names);
  if (files.front().second.empty())
    throw std::runtime_error(folder.shown() + files.front().first + ": " +
                             bilingual("页面没有这个画质的视频地址", "no video address for this quality"));
  const auto other = videoFiles(video, quality, names == SubtitleNames::classic ? SubtitleNames::player : SubtitleNames::classic);
  std::vector<FileToFetch> fetched;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool mine = lookAtEntry(FolderEntry{&folder, files[i].first}).kind == EntryKind::regular_file;
    const bool theirs = i > 0 && lookAtEntry(FolderEntry{&folder, other[i].first}).kind == EntryKind::regular_file;
    fetched.push_back({files[i].second, !mine && theirs ? other[i].first : files[i].first});
  }
  // The tracks beside the video, not after it: a few KiB each, they would cost the line their
  // round trips between two videos, on every worker at once.
  downloadFiles(fetched, folder, context);
}

std::vector<DownloadJob> videoJobs(const std::vector<VideoEntry>& videos, const Folder& folder, Quality quality,
                                   const VideoFetcher& fetch) {
  std::vector<DownloadJob> jobs;
  jobs.reserve(videos.size());
  for (const VideoEntry& video : videos)
    jobs.push_back({video.name, 1 + static_cast<int>(video.srt.size()),  // the video and its tracks
                    [&folder, quality, fetch, video](const DownloadContext& context) {
                      fetch(video, folder, quality, context);
                    }});
  return jobs;
}
