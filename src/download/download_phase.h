// download_phase.h: the download jobs on a pool of workers, each failure reported on its own line.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quality_codes.h"
#include "video_entry.h"

class ConnectionBudget;

// Saves one video's files into folder (a prefix: "" or "<course>/"), on connections of the
// phase's budget.
using VideoFetcher = std::function<void(const VideoEntry& video, const std::string& folder, Quality quality,
                                        ConnectionBudget& connections)>;
// Takes one whole line of output.
using LineSink = std::function<void(const std::string& line)>;

// A failure whose report the user has already seen: the entry ends the run with status 1
// without printing it again.
struct ReportedFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The closing line of a run where everything was saved.
inline constexpr const char* kAllDownloaded = "已成功下载全部视频及字幕";

// Throws unless max_worker is at least 1.
void checkWorkerCount(long long max_worker);

// Runs the jobs in order on min(max_worker, jobs) worker threads and waits for all of them;
// max_worker is also the budget of media connections the jobs share.
// A job that fails prints "下载失败: <reason>" and the others go on. Then prints the closing
// line, or, when any failed, the count of failures, and throws ReportedFailure.
// max_worker below 1 throws before anything runs.
void runDownloadJobs(const std::vector<VideoEntry>& jobs, const std::string& folder, Quality quality,
                     long long max_worker, const VideoFetcher& fetch, const LineSink& print_line);
