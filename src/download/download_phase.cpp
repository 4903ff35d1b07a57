// download_phase.cpp: runs the download jobs on Asio's thread pool, their transfers on one loop, and counts the failures.
#include "download/download_phase.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "common/messages.h"
#include "download/transfer_loop.h"

void runDownloadJobs(const std::vector<DownloadJob>& jobs, long long max_worker, const DownloadStage& stage,
                     JobThreads threads) {
  // The front ends refuse such a count where it is typed; this is a caller's fault.
  if (max_worker < 1) throw std::logic_error("runDownloadJobs needs at least one worker");
  const int total = static_cast<int>(jobs.size());
  int files = 0;
  for (const DownloadJob& job : jobs) files += job.files;
  stage.reporter.phaseStarted(files);

  // One loop drives every transfer of the run: the connections and the one bucket of the rate cap.
  TransferLoop loop(workerBudget(max_worker), stage.settings);
  const DownloadContext context{loop, stage.settings, stage.reporter, stage.stop};

  if (threads == JobThreads::this_thread) {
    for (const DownloadJob& job : jobs) job.fetch(context);
    if (stage.before_closing) stage.before_closing();
    stage.reporter.phaseFinished(0, total, stage.folder);
    return;
  }

  std::atomic<int> failed{0};
  if (!jobs.empty()) {
    // No more threads than jobs: extra workers would only sit idle.
    asio::thread_pool pool(static_cast<std::size_t>(std::min<long long>(max_worker, total)));
    for (const DownloadJob& job : jobs) {
      asio::post(pool, [&] {
        try {
          job.fetch(context);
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
  if (stage.before_closing) stage.before_closing();
  stage.reporter.phaseFinished(failed, total, stage.folder);
  if (failed > 0)
    throw ReportedFailure(videosFailedLine(failed.load(), total));
}
