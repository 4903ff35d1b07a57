// video_download.cpp: one video's files downloaded one after another on the phase's transfer loop.
#include "app/video_download.h"

#include <exception>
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
  // Every file is tried, whatever became of the one before: each failure is said, and the video
  // counts as failed once.
  std::exception_ptr failure;
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      const bool mine = lookAtEntry(FolderEntry{&folder, files[i].first}).kind == EntryKind::regular_file;
      const bool theirs = i > 0 && lookAtEntry(FolderEntry{&folder, other[i].first}).kind == EntryKind::regular_file;
      downloadFile(files[i].second, folder, !mine && theirs ? other[i].first : files[i].first, context);
    } catch (const std::exception& e) {
      if (context.stop.requested()) throw;  // a stopped run tries nothing more
      if (failure) {
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& before) {
          context.reporter.videoFailed(failureText(before));
        }
      }
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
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
