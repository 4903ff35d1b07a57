// download_phase_test.cpp: the jobs on the worker pool with a fake fetcher: order, the worker clamp, failures.
#include "download/download_phase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace {

std::vector<VideoEntry> jobsNamed(int n) {
  std::vector<VideoEntry> jobs;
  for (int i = 1; i <= n; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'v');  // not "v" + ...: GCC 12 warns falsely (-Wrestrict) on that form here
    jobs.push_back({name, "u", {}});
  }
  return jobs;
}

// Records what ran and how many ran at once; names in `failing` throw.
struct FakeFetcher {
  std::set<std::string> failing;
  std::mutex mutex;
  std::vector<std::string> fetched;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};

  VideoFetcher fetcher() {
    return [this](const VideoEntry& video, const std::string& folder, Quality quality, ConnectionBudget&) {
      const int now = ++running;
      for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
      }
      // Long enough for the pool to start the others beside this one.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      {
        std::lock_guard<std::mutex> guard(mutex);
        fetched.push_back(folder + video.name + " " + qualityCode(quality));
        threads.insert(std::this_thread::get_id());
      }
      --running;
      if (failing.count(video.name)) throw std::runtime_error(folder + video.name + ": HTTP 404");
    };
  }
};

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  LineSink sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(mutex);
      lines.push_back(line);
    };
  }
};

}  // namespace

TEST(DownloadPhase, WorkersAreClampedToTheJobs) {
  struct Case {
    int jobs;
    long long workers;
    int most_threads;
  };
  const Case cases[] = {{3, 5, 3}, {6, 2, 2}, {1, 10000, 1}, {4, 1, 1}};
  for (const Case& c : cases) {
    FakeFetcher fetch;
    Lines out;
    runDownloadJobs(jobsNamed(c.jobs), "课/", Quality::Hd, c.workers, fetch.fetcher(), out.sink());
    EXPECT_EQ(fetch.fetched.size(), static_cast<std::size_t>(c.jobs));
    EXPECT_LE(fetch.most_at_once.load(), c.most_threads) << c.jobs << " jobs, " << c.workers << " workers";
    EXPECT_LE(fetch.threads.size(), static_cast<std::size_t>(c.most_threads));
    EXPECT_EQ(out.lines, std::vector<std::string>{kAllDownloaded});
  }
  FakeFetcher one;
  Lines out;
  runDownloadJobs(jobsNamed(1), "课/", Quality::Share, 5, one.fetcher(), out.sink());
  EXPECT_EQ(one.fetched, std::vector<std::string>{"课/v1 Share"});
}

TEST(DownloadPhase, FailuresAreReportedOnceAndTheOthersGoOn) {
  FakeFetcher fetch;
  fetch.failing = {"v2", "v4"};
  Lines out;
  EXPECT_THROW(runDownloadJobs(jobsNamed(5), "课/", Quality::Sd, 2, fetch.fetcher(), out.sink()), ReportedFailure);
  EXPECT_EQ(fetch.fetched.size(), 5u);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(std::set<std::string>(out.lines.begin(), out.lines.begin() + 2),
            (std::set<std::string>{"下载失败: 课/v2: HTTP 404", "下载失败: 课/v4: HTTP 404"}));
  EXPECT_EQ(out.lines[2], "2 个视频下载失败，共 5 个");
}

TEST(DownloadPhase, NoJobsAndNoWorkers) {
  FakeFetcher fetch;
  Lines out;
  runDownloadJobs({}, "课/", Quality::Sd, 5, fetch.fetcher(), out.sink());
  EXPECT_EQ(out.lines, std::vector<std::string>{kAllDownloaded});
  for (long long workers : {0LL, -3LL})
    EXPECT_THROW(runDownloadJobs(jobsNamed(2), "", Quality::Sd, workers, fetch.fetcher(), out.sink()), std::runtime_error);
  EXPECT_TRUE(fetch.fetched.empty());
}
