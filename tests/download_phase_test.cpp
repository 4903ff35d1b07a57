// download_phase_test.cpp: the jobs on the worker pool with the fake fetcher and the console's line reporter: the worker clamp, failures, the current page's job.
#include "download/download_phase.h"

#include "fake_downloads.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "common/messages.h"
#include "common/utf8_path.h"
#include "platform/folder.h"

namespace {

// A fresh temporary folder holding "课".
std::filesystem::path madeCourseRoot() {
  static std::atomic<int> counter{0};
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() /
      ("coursedl-phase-" + std::to_string(counter++) + "-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(root / pathFromUtf8("课"));
  return root;
}

// The folder the jobs save into: "课" in a temporary folder; shown ends in "课/".
struct CourseFolder {
  struct Root {
    ~Root() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path = madeCourseRoot();
  } root;  // removed after the folder below is let go
  Folder folder = Folder::at(utf8FromPath(root.path / pathFromUtf8("课")) + "/");
};

// n jobs "v1".."vn", each a video fetched by fetch into folder in quality.
std::vector<DownloadJob> jobsNamed(int n, FakeFetcher& fetch, const Folder& folder, Quality quality) {
  std::vector<VideoEntry> videos;
  for (int i = 1; i <= n; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'v');  // not "v" + ...: GCC 12 warns falsely (-Wrestrict) on that form here
    videos.push_back({name, "u", {}});
  }
  return videoJobs(videos, folder, quality, fetch.fetcher());
}

// The console's line reporter, its lines recorded.
struct Recorded {
  RecordedLines lines;
  LineDownloadReporter reporter{lines.sink()};
};

DownloadStage stage(Recorded& out) { return {{}, out.reporter}; }

// The lines of a phase but the link's summary, which comes just before the closing line.
std::vector<std::string> withoutSummary(std::vector<std::string> lines) {
  const auto summary = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.rfind("汇总 (summary): ", 0) == 0; });
  EXPECT_TRUE(summary != lines.end() && summary + 2 == lines.end());
  if (summary != lines.end()) lines.erase(summary);
  return lines;
}

}  // namespace

TEST(DownloadPhase, WorkersAreClampedToTheJobs) {
  CourseFolder course;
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
    runDownloadJobs(jobsNamed(c.jobs, fetch, course.folder, Quality::Hd), c.workers, stage(out));
    EXPECT_EQ(fetch.fetched.size(), static_cast<std::size_t>(c.jobs));
    EXPECT_LE(fetch.most_at_once.load(), c.most_threads) << c.jobs << " jobs, " << c.workers << " workers";
    EXPECT_LE(fetch.threads.size(), static_cast<std::size_t>(c.most_threads));
    EXPECT_EQ(withoutSummary(out.lines.all()), std::vector<std::string>{kAllDownloaded});
  }
  FakeFetcher one;
  Recorded out;
  runDownloadJobs(jobsNamed(1, one, course.folder, Quality::Share), 5, stage(out));
  EXPECT_EQ(one.fetched, std::vector<std::string>{course.folder.shown() + "v1 Share"});
}

TEST(DownloadPhase, FailuresAreReportedOnceAndTheOthersGoOn) {
  CourseFolder course;
  FakeFetcher fetch;
  fetch.failing = {"v2", "v4"};
  Recorded out;
  EXPECT_THROW(runDownloadJobs(jobsNamed(5, fetch, course.folder, Quality::Sd), 2, stage(out)), ReportedFailure);
  EXPECT_EQ(fetch.fetched.size(), 5u);
  const std::vector<std::string> lines = withoutSummary(out.lines.all());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.begin() + 2),
            (std::set<std::string>{"下载失败: " + course.folder.shown() + "v2: HTTP 404",
                                   "下载失败: " + course.folder.shown() + "v4: HTTP 404"}));
  EXPECT_EQ(lines[2], videosFailedLine(2, 5));
}

TEST(DownloadPhase, NoJobsAndNoWorkers) {
  CourseFolder course;
  FakeFetcher fetch;
  Recorded out;
  runDownloadJobs({}, 5, stage(out));
  EXPECT_EQ(withoutSummary(out.lines.all()), std::vector<std::string>{kAllDownloaded});
  for (long long workers : {0LL, -3LL})
    EXPECT_THROW(runDownloadJobs(jobsNamed(2, fetch, course.folder, Quality::Sd), workers, stage(out)), std::logic_error);
  EXPECT_TRUE(fetch.fetched.empty());
}

TEST(DownloadPhase, TheCurrentPagesJobRunsHereAndItsFailureIsThrownAsItIs) {
  CourseFolder course;
  FakeFetcher fetch;
  Recorded out;
  runDownloadJobs(jobsNamed(1, fetch, course.folder, Quality::Sd), 3, stage(out), JobThreads::this_thread);
  EXPECT_EQ(fetch.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(withoutSummary(out.lines.all()), std::vector<std::string>{kAllDownloaded});

  FakeFetcher failing;
  failing.failing = {"v1"};
  Recorded quiet;
  try {
    runDownloadJobs(jobsNamed(1, failing, course.folder, Quality::Sd), 3, stage(quiet), JobThreads::this_thread);
    ADD_FAILURE() << "no failure";
  } catch (const ReportedFailure&) {
    ADD_FAILURE() << "reported as a job of the pool";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), course.folder.shown() + "v1: HTTP 404");
  }
  EXPECT_TRUE(quiet.lines.all().empty());
}
