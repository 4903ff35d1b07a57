// download_phase_test.cpp: the jobs of the phase with the fake fetcher and the console's line reporter: the worker clamp, failures, the current page's job; the queue's order on the loop with files held in flight.
#include "download/download_phase.h"

#include "fake_downloads.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "common/messages.h"
#include "common/utf8_path.h"
#include "download/transfer_loop.h"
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

// What the loop was handed, in the order it began the files, and the files held in flight until
// the test lets a video go.
struct HeldCourse {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> taken;   // the files in the order the loop began them
  std::set<std::thread::id> helpers;  // the threads that began and ended the jobs
  int ended = 0;

  // A file that is under way from its start and ends once let go.
  struct HeldFile : LoopFile {
    HeldFile(HeldCourse& c, std::string n) : course(c), name(std::move(n)) {}
    void begin(TransferLoop&) override { course.note([&] { course.taken.push_back(name); }); }
    void tick(double) override {}
    void requestEnded(LoopTransfer&, const RequestEnd&) override {}
    bool ended() const override { return let_go; }
    bool underWay() const override { return true; }
    const DownloadSettings& settings() const override { return course.settings; }
    HeldCourse& course;
    const std::string name;
    std::atomic<bool> let_go{false};
  };

  struct HeldVideo : StartedJob {
    std::vector<std::unique_ptr<HeldFile>> files;
    HeldCourse* course = nullptr;
    std::vector<LoopFile*> loopFiles() override {
      std::vector<LoopFile*> all;
      for (const auto& file : files) all.push_back(file.get());
      return all;
    }
    void end() override {
      course->note([&] {
        course->helpers.insert(std::this_thread::get_id());
        ++course->ended;
        // The phase lets it go after this.
        course->videos.erase(std::find(course->videos.begin(), course->videos.end(), this));
      });
    }
  };

  // Videos "v1".."vn", each with tracks "vK.t1".."vK.tm".
  std::vector<DownloadJob> jobs(int episodes, int tracks) {
    std::vector<DownloadJob> all;
    for (int v = 1; v <= episodes; ++v) {
      const std::string video = "v" + std::to_string(v);
      all.push_back({video, 1 + tracks, [this, video, tracks](const DownloadContext&) {
                       auto job = std::make_unique<HeldVideo>();
                       job->course = this;
                       job->files.push_back(std::make_unique<HeldFile>(*this, video));
                       for (int t = 1; t <= tracks; ++t)
                         job->files.push_back(std::make_unique<HeldFile>(*this, video + ".t" + std::to_string(t)));
                       note([&] { helpers.insert(std::this_thread::get_id()); });
                       std::lock_guard<std::mutex> lock(mutex);
                       videos.push_back(job.get());
                       return std::unique_ptr<StartedJob>(std::move(job));
                     }});
    }
    return all;
  }

  // Waits until what holds is true (under the lock), for a generous while; false if it never was.
  template <class Holds>
  bool waitFor(Holds holds) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), holds);
  }
  // Lets every file of the video named go.
  void letGo(const std::string& video) {
    std::lock_guard<std::mutex> lock(mutex);
    for (HeldVideo* held : videos)
      if (held->files.front()->name == video)
        for (const auto& file : held->files) file->let_go = true;
  }
  template <class Change>
  void note(Change change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change();
    }
    changed.notify_all();
  }

  DownloadSettings settings;
  std::vector<HeldVideo*> videos;  // begun and not ended, under the lock
};

}  // namespace

TEST(DownloadPhase, TheLoopTakesTheFilesInListOrderWhileWorkersVideosAreInFlight) {
  struct Case {
    int episodes, tracks;
    long long workers;
    std::vector<int> let_go;  // the videos let go in turn, each once every file it can have is taken
    std::vector<std::string> order;  // the files in the order the loop takes them
  };
  const std::vector<Case> cases = {
      {3, 2, 1, {1, 2, 3}, {"v1", "v1.t1", "v1.t2", "v2", "v2.t1", "v2.t2", "v3", "v3.t1", "v3.t2"}},
      // A video's tracks ahead of the next video; the next taken once one in flight ends, whichever.
      {4, 1, 2, {2, 1, 3, 4}, {"v1", "v1.t1", "v2", "v2.t1", "v3", "v3.t1", "v4", "v4.t1"}},
      {3, 0, 5, {3, 2, 1}, {"v1", "v2", "v3"}},
      {9, 0, 3, {3, 1, 2, 5, 4, 6, 9, 8, 7}, {"v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9"}},
      {5, 2, 3, {3, 1, 2, 4, 5},
       {"v1", "v1.t1", "v1.t2", "v2", "v2.t1", "v2.t2", "v3", "v3.t1", "v3.t2", "v4", "v4.t1", "v4.t2", "v5",
        "v5.t1", "v5.t2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.episodes) + " episodes, " + std::to_string(c.tracks) + " tracks, -j " +
                 std::to_string(c.workers));
    HeldCourse course;
    Recorded out;
    const std::vector<DownloadJob> jobs = course.jobs(c.episodes, c.tracks);
    std::thread phase([&] { runDownloadJobs(jobs, c.workers, stage(out)); });
    const std::size_t per_video = 1 + static_cast<std::size_t>(c.tracks);
    for (std::size_t ended = 0; ended < c.let_go.size(); ++ended) {
      // Every file of the videos in flight is taken, and none of a later video.
      const std::size_t in_flight = std::min<std::size_t>(c.workers, c.episodes - ended);
      const std::size_t expected = (ended + in_flight) * per_video;
      ASSERT_TRUE(course.waitFor([&] { return course.taken.size() >= expected; })) << "after " << ended << " ended";
      {
        std::lock_guard<std::mutex> lock(course.mutex);
        EXPECT_EQ(course.taken, std::vector<std::string>(c.order.begin(), c.order.begin() + expected));
        // No thread waits for a video in flight: a few helpers began them all.
        EXPECT_LE(course.helpers.size(), kJobHelperThreads);
      }
      course.letGo("v" + std::to_string(c.let_go[ended]));
      ASSERT_TRUE(course.waitFor([&] { return course.ended > static_cast<int>(ended); }));
    }
    phase.join();
    EXPECT_EQ(course.taken, c.order);
    EXPECT_LE(course.helpers.size(), kJobHelperThreads);
    EXPECT_EQ(withoutSummary(out.lines.all()), std::vector<std::string>{kAllDownloaded});
  }
}

TEST(DownloadPhase, WorkersAreJobsAtOnce) {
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
    // The workers are jobs at once, not threads: a few helpers begin and end them all.
    EXPECT_LE(fetch.threads.size(), kJobHelperThreads);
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
