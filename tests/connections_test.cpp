// connections_test.cpp: connections per media host against real loopback servers: one that caps each connection, one that refuses beyond a few transfers, a rate cap that fills the line; connections counted server-side.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "download/file_download.h"
#include "download/one_file_download.h"
#include "download/range_plan.h"
#include "download/rate_limit.h"
#include "download/report/line_reporter.h"
#include "download/transfer_loop.h"
#include "fake_downloads.h"
#include "raw_http_server.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An answer paced as a server that caps each connection: about 6 MiB/s.
RawResponse cappedAnswer(const std::string& body, const std::string& head) {
  RawResponse r = datedAnswer(body, head);
  r.pieceSize = 64 * 1024;
  r.pause = 10ms;
  return r;
}

class ConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = newTempFolder("coursedl-connections"); }
  void TearDown() override { fs::remove_all(dir_); }
  // A fresh folder for the next run: a whole file of the name would be skipped.
  void freshFolder() {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  // Each address into its own file at once, each on a worker's slot of one budget; returns the
  // failures ("" for each file that came).
  std::vector<std::string> fetchAll(const std::vector<std::string>& urls, int connections,
                                    DownloadSettings settings = {}) {
    settings.retry.waits = {1ms, 2ms, 4ms, 8ms};
    settings.retry.max_attempts = 5;
    settings.connections = connections;
    TransferLoop loop(static_cast<int>(urls.size()), settings);
    const DownloadContext context{loop, settings, reporter_};
    std::vector<std::string> errors(urls.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < urls.size(); ++i)
      threads.emplace_back([&, i] {
        try {
          downloadFile(urls[i], dir_.string() + "/", std::to_string(i) + ".mp4", context);
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    for (auto& t : threads) t.join();
    return errors;
  }

  fs::path dir_;
  RecordedLines lines_;
  LineDownloadReporter reporter_{lines_.sink()};
};

}  // namespace

TEST_F(ConnectionsTest, CappedServerGetsMoreConnectionsThanFilesAndFixedCountsHold) {
  const std::string body = patterned(kSplitThreshold + 8 * 1024 * 1024 + 7, 3);
  struct Case {
    int connections;  // 0: adapt
    int least;        // transfers at once, counted by the server
    int most;
  };
  for (const Case c : {Case{0, 5, kMostConnectionsPerHost}, Case{1, 2, 2}, Case{3, 3, 3}}) {
    SCOPED_TRACE(c.connections);
    freshFolder();
    RawHttpServer server({});
    server.handle("/v", [&](const std::string& head, int) { return cappedAnswer(body, head); });
    const auto errors = fetchAll({server.url("/v"), server.url("/v")}, c.connections);
    for (std::size_t i = 0; i < errors.size(); ++i) {
      EXPECT_EQ(errors[i], "");
      EXPECT_TRUE(readFile((dir_ / (std::to_string(i) + ".mp4")).string()) == body);
    }
    EXPECT_GE(server.mostAnsweringAtOnce(), c.least);
    // A helper sent away so the second file's own connection fits is closed before that request
    // goes out, but a loaded server may be still answering it for a moment: one such at most.
    const int lingering = c.connections > 1 ? 1 : 0;
    EXPECT_LE(server.mostAnsweringAtOnce(), std::min(c.most + lingering, kMostConnectionsPerHost));
    // A request cut short may leave a few of the server's pieces in the sockets, sent and never
    // read, and more of them on a loaded machine; beyond that, a range was fetched twice.
    const std::size_t in_flight = server.requests().size() * 4 * 64 * 1024;
    EXPECT_LE(server.bodyBytesSent(), 2 * body.size() + in_flight) << "bytes fetched twice";
  }
}

TEST_F(ConnectionsTest, RefusedHelpersBackOffToWhatWorkedWithoutCountingAsAttempts) {
  const std::string body = patterned(kSplitThreshold + 8 * 1024 * 1024 + 7, 5);
  constexpr int kAccepts = 4;
  RawHttpServer server({});
  std::atomic<int> refused{0};
  server.handle("/v", [&](const std::string& head, int) {
    if (server.answeringNow() > kAccepts) {
      ++refused;
      RawResponse r{rawHead("503 Service Unavailable", "Retry-After: 1\r\nContent-Length: 0\r\n"), ""};
      r.keepAlive = true;
      return r;
    }
    return cappedAnswer(body, head);
  });
  const auto errors = fetchAll({server.url("/v"), server.url("/v")}, 0);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i], "");
    EXPECT_TRUE(readFile((dir_ / (std::to_string(i) + ".mp4")).string()) == body);
  }
  EXPECT_GE(refused.load(), 1) << "the controller went past the server's limit once";
  EXPECT_LE(refused.load(), 6) << "the limit is kept for the run, not found again and again";
  EXPECT_EQ(lines_.text().find("重试"), std::string::npos) << "a refused helper is no attempt of the file:\n" << lines_.text();
}

TEST_F(ConnectionsTest, LineFilledByOneConnectionGetsAtMostOneProbe) {
  // The run's rate cap is the line here: every connection shares it, so more bring nothing.
  const std::string body = patterned(kSplitThreshold + 16 * 1024 * 1024, 9);
  RawHttpServer server({});
  server.handle("/v", [&](const std::string& head, int) { return datedAnswer(body, head); });
  DownloadSettings settings;
  settings.rate = 12 * 1024 * 1024;
  const auto errors = fetchAll({server.url("/v")}, 0, settings);
  EXPECT_EQ(errors[0], "");
  EXPECT_TRUE(readFile((dir_ / "0.mp4").string()) == body);
  EXPECT_LE(server.mostAnsweringAtOnce(), 2) << "one file, and one probe that showed no gain";
}

// A split file's pieces, and the next file after it, follow on the connections already open: the
// server accepts hardly more connections than it saw at once. Each piece on a new connection
// would cost a handshake and a slow start per piece on a far line.
TEST_F(ConnectionsTest, PiecesAndTheNextFileFollowOnOpenConnections) {
  const std::string body = patterned(kSplitThreshold + 24 * 1024 * 1024 + 5, 13);
  RawHttpServer server({});
  server.handle("/v", [&](const std::string& head, int) { return cappedAnswer(body, head); });
  DownloadSettings settings;
  settings.retry.waits = {1ms, 2ms, 4ms, 8ms};
  settings.retry.max_attempts = 5;
  settings.connections = 6;
  TransferLoop loop(1, settings);
  const DownloadContext context{loop, settings, reporter_};
  for (const std::string name : {"a.mp4", "b.mp4"}) {
    downloadFile(server.url("/v"), dir_.string() + "/", name, context);
    EXPECT_TRUE(readFile((dir_ / name).string()) == body) << name;
  }
  const int requests = static_cast<int>(server.requests().size());
  ASSERT_GE(requests, 2 * 6) << "each file came in pieces";
  // A piece cut short at a split closes its connection: the file's own is cut once, when the
  // helpers take their shares, and a loaded machine may cut one or two more near the end.
  EXPECT_LE(server.connectionsAccepted(), server.mostOpenAtOnce() + 2 * 3)
      << requests << " requests, at most " << server.mostOpenAtOnce() << " connections at once";
}

// A video's small tracks go beside it, each on a connection of its own, instead of after it; each
// file's failure is its own, given back once every file has ended.
TEST_F(ConnectionsTest, FilesSideBySideRunAtOnceAndEachFailureIsItsOwn) {
  const std::string video = patterned(4 * 1024 * 1024 + 1, 17), track = patterned(3000, 19);
  RawHttpServer server({});
  server.handle("/v", [&](const std::string& head, int) { return cappedAnswer(video, head); });
  server.handle("/zh", [&](const std::string& head, int) {
    RawResponse r = datedAnswer(track, head);
    r.pieceSize = 500;
    r.pause = 20ms;
    return r;
  });
  DownloadSettings settings;
  settings.retry.waits = {1ms, 2ms, 4ms, 8ms};
  settings.retry.max_attempts = 5;
  settings.connections = 1;
  TransferLoop loop(1, settings);
  const Folder folder = Folder::at(dir_.string() + "/");
  const std::vector<std::exception_ptr> failures =
      downloadFiles({{server.url("/v"), "v.mp4"}, {server.url("/zh"), "v_zh.srt"}, {server.url("/none"), "v_en.srt"}},
                    folder, DownloadContext{loop, settings, reporter_});
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_FALSE(failures[0]);
  EXPECT_FALSE(failures[1]);
  std::string failure;
  try {
    if (failures[2]) std::rethrow_exception(failures[2]);
  } catch (const std::runtime_error& e) {
    failure = e.what();
  }
  EXPECT_NE(failure.find("v_en.srt"), std::string::npos) << failure;
  EXPECT_TRUE(readFile((dir_ / "v.mp4").string()) == video);
  EXPECT_EQ(readFile((dir_ / "v_zh.srt").string()), track);
  EXPECT_GE(server.mostAnsweringAtOnce(), 2) << "the track came beside the video, not after it";
}
