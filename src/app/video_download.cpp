// video_download.cpp: one video's files downloaded side by side on the phase's transfer loop.
#include "app/video_download.h"

#include <exception>
#include <optional>
#include <utility>
#include <stdexcept>

#include "common/messages.h"
#include "download/download_phase.h"
#include "download/file_download.h"
#include "platform/output_file.h"
#include "site/file_names.h"

namespace {

// One video's job: its files looked at when it begins; the server's copies of the tracks already
// there fetched and compared first, when there are any; then the files prepared and fetched;
// finished and their failures said at its end.
class VideoJob : public StartedJob {
 public:
  VideoJob(const VideoEntry& video, const Folder& folder, Quality quality, const DownloadContext& context,
           SubtitleNames names, ExistingFiles existing)
      : folder_(folder), context_(context) {
    lookAtFiles(video, quality, names, existing);
    if (checks_.empty()) batch_.emplace(fetched_, folder_, context_);
  }

  std::vector<LoopFile*> loopFiles() override {
    if (batch_) return batch_->loopFiles();
    std::vector<LoopFile*> copies;
    for (const auto& [slot, check] : checks_)
      for (LoopFile* file : check->loopFiles()) copies.push_back(file);
    return copies;
  }

  bool next() override {
    if (batch_) return false;
    // The checks end as they did before the files were prepared: in list order, ahead of the files.
    for (const auto& [slot, check] : checks_) {
      try {
        check->end();
      } catch (const std::exception&) {
        early_[slot] = std::current_exception();
      }
    }
    checks_.clear();
    batch_.emplace(fetched_, folder_, context_);
    return true;
  }

  void end() override {
    // Every file is tried, whatever became of another: each failure is said, and the video counts
    // as failed once.
    std::vector<std::exception_ptr> failures;
    for (const std::exception_ptr& failure : early_)
      if (failure) failures.push_back(failure);
    for (const std::exception_ptr& failure : batch_->finish())
      if (failure) failures.push_back(failure);
    if (failures.empty()) return;
    if (context_.stop.requested()) std::rethrow_exception(failures.front());  // a stopped run says nothing more
    for (std::size_t i = 0; i + 1 < failures.size(); ++i) {
      try {
        std::rethrow_exception(failures[i]);
      } catch (const std::exception& e) {
        context_.reporter.videoFailed(failureText(e));
      }
    }
    std::rethrow_exception(failures.back());
  }

 private:
  // The files to fetch, in order; those there already are skipped, or their checks made ready.
  void lookAtFiles(const VideoEntry& video, Quality quality, SubtitleNames names, ExistingFiles existing) {
    const auto files = videoFiles(video, quality, names);
    if (files.front().second.empty())
      throw std::runtime_error(folder_.shown() + files.front().first + ": " +
                               bilingual("页面没有这个画质的视频地址", "no video address for this quality"));
    const auto other =
        videoFiles(video, quality, names == SubtitleNames::classic ? SubtitleNames::player : SubtitleNames::classic);
    early_.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      try {
        const bool mine = lookAtEntry(FolderEntry{&folder_, files[i].first}).kind == EntryKind::regular_file;
        const bool theirs = i > 0 && lookAtEntry(FolderEntry{&folder_, other[i].first}).kind == EntryKind::regular_file;
        const std::string& name = !mine && theirs ? other[i].first : files[i].first;
        if (mine || theirs) {
          // Skipped as the download skips a whole file: one line, counted among the files there already.
          if (existing == ExistingFiles::kept) {
            context_.reporter.fileSkipped(0, name);
            continue;
          }
          // A subtitle is what a user edits; its size says nothing of that, its bytes do.
          if (i > 0) {
            checks_.emplace_back(i, std::make_unique<SubtitleCheck>(files[i].second, folder_, name, context_, existing));
            continue;
          }
        }
        fetched_.push_back({files[i].second, name});
      } catch (const std::exception&) {
        early_[i] = std::current_exception();
      }
    }
  }

  const Folder& folder_;
  const DownloadContext& context_;
  std::vector<std::exception_ptr> early_;  // by file: what failed before its download
  std::vector<std::pair<std::size_t, std::unique_ptr<SubtitleCheck>>> checks_;  // by file, until they end
  std::vector<FileToFetch> fetched_;
  // The tracks beside the video, not after it: a few KiB each, they would cost the line their
  // round trips between two videos.
  std::optional<FileBatch> batch_;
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
