// download_phase.cpp: runs the download jobs on Asio's thread pool and counts the failures.
#include "download/download_phase.h"

#include <algorithm>
#include <atomic>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "download/connection_budget.h"

void checkWorkerCount(long long max_worker) {
  if (max_worker < 1)
    throw std::runtime_error("同时下载数至少为 1 (worker count must be at least 1): " + std::to_string(max_worker));
}

void runDownloadJobs(const std::vector<VideoEntry>& jobs, const std::string& folder, Quality quality,
                     long long max_worker, const VideoFetcher& fetch, const LineSink& print_line) {
  checkWorkerCount(max_worker);

  std::atomic<int> failed{0};
  if (!jobs.empty()) {
    // No more threads than jobs: extra workers would only sit idle.
    ConnectionBudget connections(connectionBudgetSize(max_worker));
    connections.announceJobs(static_cast<int>(jobs.size()));
    asio::thread_pool pool(static_cast<std::size_t>(std::min<long long>(max_worker, jobs.size())));
    for (const VideoEntry& job : jobs) {
      asio::post(pool, [&, job] {
        try {
          fetch(job, folder, quality, connections);
        } catch (const std::exception& e) {
          print_line(std::string("下载失败: ") + e.what());
          ++failed;
        } catch (...) {
          print_line("下载失败: " + job.name);
          ++failed;
        }
      });
    }
    pool.join();
  }
  if (failed > 0) {
    const std::string summary =
        std::to_string(failed.load()) + " 个视频下载失败，共 " + std::to_string(jobs.size()) + " 个";
    print_line(summary);
    throw ReportedFailure(summary + " (" + std::to_string(failed.load()) + " of " + std::to_string(jobs.size()) +
                          " videos failed)");
  }
  print_line(kAllDownloaded);
}
