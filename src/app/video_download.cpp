// video_download.cpp: one video's files downloaded side by side on the phase's transfer loop.
#include "app/video_download.h"

#include <exception>
#include <stdexcept>

#include "common/messages.h"
#include "download/download_phase.h"
#include "download/file_download.h"
#include "platform/output_file.h"
#include "site/file_names.h"

void downloadVideo(const VideoEntry& video, const Folder& folder, Quality quality, const DownloadContext& context,
                   SubtitleNames names, ExistingFiles existing) {
  const auto files = videoFiles(video, quality, names);
  if (files.front().second.empty())
    throw std::runtime_error(folder.shown() + files.front().first + ": " +
                             bilingual("页面没有这个画质的视频地址", "no video address for this quality"));
  const auto other = videoFiles(video, quality, names == SubtitleNames::classic ? SubtitleNames::player : SubtitleNames::classic);
  // Every file is tried, whatever became of another: each failure is said, and the video counts
  // as failed once.
  std::vector<std::exception_ptr> failures;
  std::vector<FileToFetch> fetched;
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      const bool mine = lookAtEntry(FolderEntry{&folder, files[i].first}).kind == EntryKind::regular_file;
      const bool theirs = i > 0 && lookAtEntry(FolderEntry{&folder, other[i].first}).kind == EntryKind::regular_file;
      const std::string& name = !mine && theirs ? other[i].first : files[i].first;
      if (mine || theirs) {
        // Skipped as the download skips a whole file: one line, counted among the files there already.
        if (existing == ExistingFiles::kept) {
          context.reporter.fileSkipped(0, name);
          continue;
        }
        // A subtitle is what a user edits; its size says nothing of that, its bytes do.
        if (i > 0) {
          checkChangedSubtitle(files[i].second, folder, name, context, existing);
          continue;
        }
      }
      fetched.push_back({files[i].second, name});
    } catch (const std::exception&) {
      failures.push_back(std::current_exception());
    }
  }
  // The tracks beside the video, not after it: a few KiB each, they would cost the line their
  // round trips between two videos, on every worker at once.
  for (const std::exception_ptr& failure : downloadFiles(fetched, folder, context))
    if (failure) failures.push_back(failure);
  if (failures.empty()) return;
  if (context.stop.requested()) std::rethrow_exception(failures.front());  // a stopped run says nothing more
  for (std::size_t i = 0; i + 1 < failures.size(); ++i) {
    try {
      std::rethrow_exception(failures[i]);
    } catch (const std::exception& e) {
      context.reporter.videoFailed(failureText(e));
    }
  }
  std::rethrow_exception(failures.back());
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
