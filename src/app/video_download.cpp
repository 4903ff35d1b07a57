// video_download.cpp: one video's files downloaded side by side on the phase's transfer loop.
#include "app/video_download.h"

#include <exception>
#include <stdexcept>

#include "common/messages.h"
#include "download/download_phase.h"
#include "download/file_download.h"
#include "platform/output_file.h"
#include "site/file_names.h"

namespace {

// One video's job: its files looked at and prepared when it begins, finished and its failures
// said when it ends.
class VideoJob : public StartedJob {
 public:
  VideoJob(const VideoEntry& video, const Folder& folder, Quality quality, const DownloadContext& context,
           SubtitleNames names, ExistingFiles existing)
      : context_(context), batch_(filesToFetch(video, folder, quality, names, existing), folder, context) {}

  std::vector<LoopFile*> loopFiles() override { return batch_.loopFiles(); }

  void end() override {
    // The tracks beside the video, not after it: a few KiB each, they would cost the line their
    // round trips between two videos.
    for (const std::exception_ptr& failure : batch_.finish())
      if (failure) failures_.push_back(failure);
    if (failures_.empty()) return;
    if (context_.stop.requested()) std::rethrow_exception(failures_.front());  // a stopped run says nothing more
    for (std::size_t i = 0; i + 1 < failures_.size(); ++i) {
      try {
        std::rethrow_exception(failures_[i]);
      } catch (const std::exception& e) {
        context_.reporter.videoFailed(failureText(e));
      }
    }
    std::rethrow_exception(failures_.back());
  }

 private:
  // The files to fetch, in order; those there already are skipped or checked here.
  std::vector<FileToFetch> filesToFetch(const VideoEntry& video, const Folder& folder, Quality quality,
                                        SubtitleNames names, ExistingFiles existing) {
    const auto files = videoFiles(video, quality, names);
    if (files.front().second.empty())
      throw std::runtime_error(folder.shown() + files.front().first + ": " +
                               bilingual("页面没有这个画质的视频地址", "no video address for this quality"));
    const auto other =
        videoFiles(video, quality, names == SubtitleNames::classic ? SubtitleNames::player : SubtitleNames::classic);
    // Every file is tried, whatever became of another: each failure is said, and the video counts
    // as failed once.
    std::vector<FileToFetch> fetched;
    for (std::size_t i = 0; i < files.size(); ++i) {
      try {
        const bool mine = lookAtEntry(FolderEntry{&folder, files[i].first}).kind == EntryKind::regular_file;
        const bool theirs = i > 0 && lookAtEntry(FolderEntry{&folder, other[i].first}).kind == EntryKind::regular_file;
        const std::string& name = !mine && theirs ? other[i].first : files[i].first;
        if (mine || theirs) {
          // Skipped as the download skips a whole file: one line, counted among the files there already.
          if (existing == ExistingFiles::kept) {
            context_.reporter.fileSkipped(0, name);
            continue;
          }
          // A subtitle is what a user edits; its size says nothing of that, its bytes do.
          if (i > 0) {
            checkChangedSubtitle(files[i].second, folder, name, context_, existing);
            continue;
          }
        }
        fetched.push_back({files[i].second, name});
      } catch (const std::exception&) {
        failures_.push_back(std::current_exception());
      }
    }
    return fetched;
  }

  const DownloadContext& context_;
  std::vector<std::exception_ptr> failures_;  // before batch_: filled while it is made
  FileBatch batch_;
};

}  // namespace

std::unique_ptr<StartedJob> startVideo(const VideoEntry& video, const Folder& folder, Quality quality,
                                       const DownloadContext& context, SubtitleNames names, ExistingFiles existing) {
  return std::make_unique<VideoJob>(video, folder, quality, context, names, existing);
}

std::vector<DownloadJob> videoJobs(const std::vector<VideoEntry>& videos, const Folder& folder, Quality quality,
                                   const VideoFetcher& fetch) {
  std::vector<DownloadJob> jobs;
  jobs.reserve(videos.size());
  for (const VideoEntry& video : videos)
    jobs.push_back({video.name, 1 + static_cast<int>(video.srt.size()),  // the video and its tracks
                    [&folder, quality, fetch, video](const DownloadContext& context) {
                      return fetch(video, folder, quality, context);
                    }});
  return jobs;
}
