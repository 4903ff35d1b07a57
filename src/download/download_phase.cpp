// download_phase.cpp: runs the download jobs on Asio's thread pool and counts the failures.
#include "download/download_phase.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "download/connection_budget.h"
#include "download/rate_limit.h"
#include "messages.h"

void runDownloadJobs(const std::vector<VideoEntry>& jobs, const Folder& folder, Quality quality,
                     long long max_worker, const DownloadStage& stage, JobThreads threads) {
  // The front ends refuse such a count where it is typed; this is a caller's fault.
  if (max_worker < 1) throw std::logic_error("runDownloadJobs needs at least one worker");
  const int total = static_cast<int>(jobs.size());
  int files = 0;
  for (const VideoEntry& job : jobs) files += 1 + static_cast<int>(job.srt.size());  // the video and its tracks
  stage.reporter.phaseStarted(files);

  // What the transfers of the run share: the connections and the one bucket of the rate cap.
  ConnectionBudget connections(connectionBudgetSize(max_worker), stage.settings.connections);
  std::optional<RateLimiter> rate_limit;
  if (stage.settings.rate > 0) rate_limit.emplace(stage.settings.rate);
  const DownloadContext context{connections, stage.settings, stage.reporter, stage.stop,
                                rate_limit ? &*rate_limit : nullptr};

  if (threads == JobThreads::this_thread) {
    for (const VideoEntry& job : jobs) stage.fetch(job, folder, quality, context);
    stage.reporter.phaseFinished(0, total);
    return;
  }

  std::atomic<int> failed{0};
  if (!jobs.empty()) {
    connections.announceJobs(total);
    // No more threads than jobs: extra workers would only sit idle.
    asio::thread_pool pool(static_cast<std::size_t>(std::min<long long>(max_worker, total)));
    for (const VideoEntry& job : jobs) {
      asio::post(pool, [&, job] {
        try {
          stage.fetch(job, folder, quality, context);
        } catch (const std::exception& e) {
          if (stage.stop.requested()) return;  // a stopped run reports nothing more
          stage.reporter.videoFailed(failureText(e));
          ++failed;
        } catch (...) {
          if (stage.stop.requested()) return;
          stage.reporter.videoFailed(job.name + ": " + unknownFailure());
          ++failed;
        }
      });
    }
    pool.join();
  }
  if (stage.stop.requested()) throw DownloadStopped(bilingual("下载被中断", "interrupted"));
  stage.reporter.phaseFinished(failed, total);
  if (failed > 0)
    throw ReportedFailure(videosFailedLine(failed.load(), total));
}
