// transfer_loop_test.cpp: what the one loop promises a file: nothing of it outlives its download,
// few threads whatever the connections, a stop closes every connection at once, a server that
// drips is given up, and no file is split without a validator.
#include "download/transfer_loop.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "download/file_download.h"
#include "download/one_file_download.h"
#include "download/range_plan.h"
#include "download/report/line_reporter.h"
#include "fake_downloads.h"
#include "raw_http_server.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Large enough to be split into many pieces; paced as a host that caps each connection.
std::string splitBody() { return patterned(kSplitThreshold + 8 * 1024 * 1024 + 3, 11); }

RawResponse cappedAnswer(const std::string& body, const std::string& head) {
  RawResponse r = datedAnswer(body, head);
  r.pieceSize = 64 * 1024;
  r.pause = 10ms;
  return r;
}

DownloadSettings fixedSettings(int connections) {
  DownloadSettings settings;
  settings.retry.waits = {1ms, 2ms, 4ms, 8ms};
  settings.retry.max_attempts = 5;
  settings.connections = connections;
  return settings;
}

int threadsOf(pid_t pid) {
  DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!tasks) return 0;
  int count = 0;
  while (dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
  ::closedir(tasks);
  return count;
}

class TransferLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = newTempFolder("coursedl-loop"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string folder() const { return dir_.string() + "/"; }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  RecordedLines lines_;
  LineDownloadReporter reporter_{lines_.sink()};
};

// Sixteen connections of one file in a process of its own: a handful of threads at most (the
// entry, the loop, the disk, libcurl's resolver), and no request of the file left once it returns.
TEST_F(TransferLoopTest, ThreadsStayFewWhateverTheConnectionsAndNothingOutlivesTheFile) {
  const std::string body = splitBody();
  RawHttpServer server({});
  server.handle("/f", [&](const std::string& head, int) { return cappedAnswer(body, head); });
  WaitingProgram probe = startWaiting(DOWNLOAD_PROBE_EXE, folder(), file("probe.out"));
  const std::string input = server.url("/f") + "\n" + folder() + "\nf.mp4\n16\n";
  ASSERT_EQ(::write(probe.input, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(probe.input);
  int most_threads = 0;
  int status = 0;
  for (int i = 0; i < 6000 && ::waitpid(probe.pid, &status, WNOHANG) == 0; ++i) {
    most_threads = std::max(most_threads, threadsOf(probe.pid));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(file("probe.out"));
  EXPECT_TRUE(readFile(file("f.mp4")) == body) << "content differs";
  EXPECT_GE(server.mostAnsweringAtOnce(), 8) << "the file was split over many connections";
  EXPECT_LE(most_threads, 8);
  EXPECT_GE(most_threads, 2);

  // In this process: once downloadFile returns, the server answers nothing of the file any more.
  fs::remove(file("f.mp4"));
  const DownloadSettings settings = fixedSettings(16);
  TransferLoop loop(1, settings);
  downloadFile(server.url("/f"), folder(), "f.mp4", DownloadContext{loop, settings, reporter_});
  EXPECT_EQ(server.answeringNow(), 0);
  EXPECT_TRUE(readFile(file("f.mp4")) == body);
}

// A stop in the middle of a split over sixteen connections closes every one of them (the server
// sees none left open, though the loop still lives), keeps the .part and its state, and the next
// run makes the file whole, byte for byte.
TEST_F(TransferLoopTest, AStopMidSplitClosesEveryConnectionAndTheRerunIsWhole) {
  const std::string body = splitBody();
  RawHttpServer server({});
  server.handle("/f", [&](const std::string& head, int) { return cappedAnswer(body, head); });
  const DownloadSettings settings = fixedSettings(16);
  {
    TransferLoop loop(1, settings);
    const DownloadContext context{loop, settings, reporter_};
    auto done = std::async(std::launch::async, [&] { downloadFile(server.url("/f"), folder(), "f.mp4", context); });
    for (int i = 0; i < 3000 && server.answeringNow() < 12; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(server.answeringNow(), 12) << "the file was split";
    context.stop.request();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "the stop did not end the file";
    EXPECT_THROW(done.get(), DownloadStopped);
    int open = server.openNow();
    // The server notices a closed connection at its next write; loaded machines take a moment.
    for (int i = 0; i < 500 && open > 0; ++i) {
      std::this_thread::sleep_for(10ms);
      open = server.openNow();
    }
    EXPECT_EQ(open, 0) << "a connection of the stopped file stayed open";
    EXPECT_TRUE(fs::exists(file("f.mp4.part")));
    EXPECT_TRUE(fs::exists(file("f.mp4.part.state")));
  }
  TransferLoop loop(1, settings);
  downloadFile(server.url("/f"), folder(), "f.mp4", DownloadContext{loop, settings, reporter_});
  EXPECT_TRUE(readFile(file("f.mp4")) == body) << "content differs";
  EXPECT_FALSE(fs::exists(file("f.mp4.part.state")));
}

// A server that sends a byte now and then is never silent long enough to stall; too few bytes in
// a stretch end the attempt all the same, and the file fails once its attempts are spent.
TEST_F(TransferLoopTest, AServerThatDripsIsGivenUp) {
  const std::string body = patterned(1024 * 1024, 3);
  RawHttpServer server({});
  server.handle("/f", [&](const std::string& head, int) {
    RawResponse r = datedAnswer(body, head);
    r.pieceSize = 1;
    r.pause = 50ms;
    return r;
  });
  DownloadSettings settings = fixedSettings(1);
  settings.stall = 500ms;
  TransferLoop loop(1, settings);
  auto done = std::async(std::launch::async, [&] {
    downloadFile(server.url("/f"), folder(), "f.mp4", DownloadContext{loop, settings, reporter_});
  });
  ASSERT_EQ(done.wait_for(120s), std::future_status::ready) << "the dripping server held the file";
  try {
    done.get();
    ADD_FAILURE() << "the file came";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("速度过低"), std::string::npos) << e.what();
  }
  EXPECT_NE(lines_.text().find("第 5 次尝试"), std::string::npos) << "every attempt was made: " << lines_.text();
  EXPECT_FALSE(fs::exists(file("f.mp4")));
}

// Without a validator nothing tells two versions of a file of the same length apart: such a file
// travels on one connection, whatever the connections allowed, and comes as one version.
TEST_F(TransferLoopTest, NoSplitWithoutAValidator) {
  const std::string first = splitBody(), second = patterned(first.size(), 12);
  RawHttpServer server({});
  server.handle("/f", [&](const std::string& head, int index) {
    RawResponse r = rangedAnswer(index % 2 == 0 ? first : second, head);
    r.pieceSize = 256 * 1024;
    r.pause = 2ms;
    return r;
  });
  const DownloadSettings settings = fixedSettings(8);
  TransferLoop loop(1, settings);
  downloadFile(server.url("/f"), folder(), "f.mp4", DownloadContext{loop, settings, reporter_});
  const std::string got = readFile(file("f.mp4"));
  EXPECT_TRUE(got == first || got == second) << "the file was stitched from two versions";
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
