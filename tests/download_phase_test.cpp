// download_phase_test.cpp: the jobs on the worker pool with the fake fetcher and the console's line reporter: the worker clamp, failures, the current page's job.
#include "download/download_phase.h"

#include "fake_downloads.h"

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

// The console's line reporter, its lines recorded.
struct Recorded {
  RecordedLines lines;
  LineDownloadReporter reporter{lines.sink()};
};

DownloadStage stage(FakeFetcher& fetch, Recorded& out) { return {fetch.fetcher(), {}, out.reporter}; }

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
    fetch.hold = std::chrono::milliseconds(20);  // long enough for the pool to start the others beside it
    Recorded out;
    runDownloadJobs(jobsNamed(c.jobs), "课/", Quality::Hd, c.workers, stage(fetch, out));
    EXPECT_EQ(fetch.fetched.size(), static_cast<std::size_t>(c.jobs));
    EXPECT_LE(fetch.most_at_once.load(), c.most_threads) << c.jobs << " jobs, " << c.workers << " workers";
    EXPECT_LE(fetch.threads.size(), static_cast<std::size_t>(c.most_threads));
    EXPECT_EQ(out.lines.all(), std::vector<std::string>{kAllDownloaded});
  }
  FakeFetcher one;
  Recorded out;
  runDownloadJobs(jobsNamed(1), "课/", Quality::Share, 5, stage(one, out));
  EXPECT_EQ(one.fetched, std::vector<std::string>{"课/v1 Share"});
}

TEST(DownloadPhase, FailuresAreReportedOnceAndTheOthersGoOn) {
  FakeFetcher fetch;
  fetch.failing = {"v2", "v4"};
  Recorded out;
  EXPECT_THROW(runDownloadJobs(jobsNamed(5), "课/", Quality::Sd, 2, stage(fetch, out)), ReportedFailure);
  EXPECT_EQ(fetch.fetched.size(), 5u);
  const std::vector<std::string> lines = out.lines.all();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.begin() + 2),
            (std::set<std::string>{"下载失败: 课/v2: HTTP 404", "下载失败: 课/v4: HTTP 404"}));
  EXPECT_EQ(lines[2], "2 个视频下载失败，共 5 个");
}

TEST(DownloadPhase, NoJobsAndNoWorkers) {
  FakeFetcher fetch;
  Recorded out;
  runDownloadJobs({}, "课/", Quality::Sd, 5, stage(fetch, out));
  EXPECT_EQ(out.lines.all(), std::vector<std::string>{kAllDownloaded});
  for (long long workers : {0LL, -3LL})
    EXPECT_THROW(runDownloadJobs(jobsNamed(2), "", Quality::Sd, workers, stage(fetch, out)), std::runtime_error);
  EXPECT_TRUE(fetch.fetched.empty());
}

TEST(DownloadPhase, TheCurrentPagesJobRunsHereAndItsFailureIsThrownAsItIs) {
  FakeFetcher fetch;
  Recorded out;
  runDownloadJobs(jobsNamed(1), "", Quality::Sd, 3, stage(fetch, out), JobThreads::this_thread);
  EXPECT_EQ(fetch.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(out.lines.all(), std::vector<std::string>{kAllDownloaded});

  FakeFetcher failing;
  failing.failing = {"v1"};
  Recorded quiet;
  try {
    runDownloadJobs(jobsNamed(1), "", Quality::Sd, 3, stage(failing, quiet), JobThreads::this_thread);
    ADD_FAILURE() << "no failure";
  } catch (const ReportedFailure&) {
    ADD_FAILURE() << "reported as a job of the pool";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "v1: HTTP 404");
  }
  EXPECT_TRUE(quiet.lines.all().empty());
}
