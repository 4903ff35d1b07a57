// downloader_test.cpp: downloads from loopback servers into a temporary folder, and the progress rule on a fake clock.
#include "download/file_download.h"
#include "download/one_file_download.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <regex>
#include <csignal>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "download/file_regions.h"
#include "download/part_state.h"
#include "download/range_plan.h"
#include "download/report/line_reporter.h"
#include "download/transfer_loop.h"
#include "fake_downloads.h"
#include "platform/output_file.h"
#include "raw_http_server.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The usual policy with waits of milliseconds, so faults cost the suite little time. The
// stall time is short only where a stall is the point: a loaded machine can pause a paced server.
DownloadSettings fastSettings(std::chrono::milliseconds stall = 10s) {
  DownloadSettings settings;
  settings.retry.waits = {1ms, 2ms, 4ms, 8ms};
  settings.retry.max_attempts = 5;
  settings.stall = stall;
  return settings;
}

// What the download of one file tells, run in a child process as another account.
struct ChildRun {
  std::string failure;  // "" when the download succeeded
  std::string out;      // its lines, as the console would show them
};

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = newTempFolder("coursedl-downloader"); }
  void TearDown() override { fs::remove_all(dir_); }

  // What a download on loop is given: the fast settings, this fixture's reporter, a stop never set.
  DownloadContext fastContext(TransferLoop& loop) { return {loop, fast_settings_, reporter_}; }
  // The fast settings with a fixed count of connections per host.
  static DownloadSettings fixedSettings(int connections, std::chrono::milliseconds stall = 10s) {
    DownloadSettings settings = fastSettings(stall);
    settings.connections = connections;
    return settings;
  }

  std::string folder() const { return dir_.string() + "/"; }
  fs::path file(const std::string& name) const { return dir_ / name; }

  // One file on a budget of its own, with the retry waits cut short.
  void fetch(const std::string& url, const std::string& name, int slots = 1, const std::string& into = "",
             std::chrono::milliseconds stall = 10s) {
    const DownloadSettings settings = fixedSettings(slots, stall);
    TransferLoop loop(slots, settings);
    downloadFile(url, into.empty() ? folder() : into, name, DownloadContext{loop, settings, reporter_});
  }

  // Runs the download expecting a failure; returns its message.
  std::string failureOf(const std::string& url, const std::string& name, const std::string& into = "") {
    try {
      fetch(url, name, 1, into);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    ADD_FAILURE() << "no failure for " << url;
    return {};
  }

  // Runs download as the account (uid, gid) in a child process, or in this one for root;
  // returns its failure and its lines. The child is waited for two minutes at most.
  ChildRun runAs(std::pair<uid_t, gid_t> account, const std::function<void()>& download) {
    lines_.lines.clear();
    const auto attempt = [&] {
      try {
        download();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
      return std::string();
    };
    if (account.first == 0) return {attempt(), lines_.text()};
    int fds[2];
    if (::pipe(fds) != 0) return {"pipe failed", ""};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string failure = "cannot become the account";
      if (::setgroups(0, nullptr) == 0 && ::setgid(account.second) == 0 && ::setuid(account.first) == 0)
        failure = attempt();
      const std::string text = failure + '\0' + lines_.text();
      for (std::size_t at = 0; at < text.size();) {
        const ssize_t wrote = ::write(fds[1], text.data() + at, text.size() - at);
        if (wrote <= 0) break;
        at += static_cast<std::size_t>(wrote);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    const auto until = std::chrono::steady_clock::now() + 120s;
    for (char buffer[4096]; std::chrono::steady_clock::now() < until;) {
      pollfd ready{fds[0], POLLIN, 0};
      if (::poll(&ready, 1, 1000) <= 0) continue;
      const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    ::kill(pid, SIGKILL);  // a child that did not finish in time
    ::waitpid(pid, nullptr, 0);
    const std::size_t end = text.find('\0');
    if (end == std::string::npos) return {"the child told nothing: " + text, ""};
    return {text.substr(0, end), text.substr(end + 1)};
  }

  fs::path dir_;
  RecordedLines lines_;
  LineDownloadReporter reporter_{lines_.sink()};
  const DownloadSettings fast_settings_ = fastSettings();
};

TEST_F(DownloaderTest, WritesTheWholeBodyByteForByteDirectOrRedirected) {
  const std::string body = patterned(300 * 1024 + 13);
  std::atomic<bool> askedForCompression{false};
  LoopbackServer running([&](httplib::Server& server) {
    server.Get("/video.mp4", [&](const httplib::Request& req, httplib::Response& res) {
      if (req.has_header("Accept-Encoding")) askedForCompression = true;
      res.set_content(body, "video/mp4");
    });
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/video.mp4"); });
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(running.port());

  for (const std::string path : {"/video.mp4", "/moved"}) {
    SCOPED_TRACE(path);
    // A longer file fetched over with --force must not leave a tail behind.
    { std::ofstream(file("a.mp4"), std::ios::binary) << std::string(400 * 1024, 'x'); }
    DownloadSettings settings = fixedSettings(1, 10s);
    settings.replace_changed = true;
    TransferLoop loop(1, settings);
    downloadFile(base + path, folder(), "a.mp4", DownloadContext{loop, settings, reporter_});
    std::string got = readFile(file("a.mp4"));
    ASSERT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body) << "content differs";
  }
  EXPECT_FALSE(askedForCompression) << "the declared length must be the body's";
}

TEST_F(DownloaderTest, EmptyBodyWithZeroLengthGivesAnEmptyFile) {
  RawHttpServer server({{"/empty", {rawHead("200 OK", "Content-Length: 0\r\n"), ""}}});
  fetch(server.url("/empty"), "empty.srt");
  ASSERT_TRUE(fs::exists(file("empty.srt")));
  EXPECT_EQ(fs::file_size(file("empty.srt")), 0u);
}

// Every answer that is not a 2xx with a length is refused before the file is created.
TEST_F(DownloaderTest, RefusedAnswersCreateNoFile) {
  struct Case {
    const char* label;
    std::map<std::string, RawResponse> responses;
    const char* expected;
  };
  const std::string redirectToF = rawHead("302 Found", "Location: /f\r\nContent-Length: 10\r\n");
  const std::string redirectToMissing = rawHead("302 Found", "Location: /missing\r\nContent-Length: 10\r\n");
  const std::vector<Case> cases = {
      {"body until close, no length", {{"/f", {rawHead("200 OK", ""), patterned(5000)}}}, "content-length"},
      {"chunked, no length",
       {{"/f", {rawHead("200 OK", "Transfer-Encoding: chunked\r\n"), "5\r\nhello\r\n0\r\n\r\n"}}},
       "content-length"},
      {"404 with a body", {{"/f", {rawHead("404 Not Found", "Content-Length: 9\r\n"), "not found"}}}, "HTTP 404"},
      {"404 without a body", {{"/f", {rawHead("404 Not Found", "Content-Length: 0\r\n"), ""}}}, "HTTP 404"},
      {"500 with a body", {{"/f", {rawHead("500 Oops", "Content-Length: 4\r\n"), "oops"}}}, "HTTP 500"},
      // The redirect's own length must not stand in for the final answer's.
      {"redirect with a length to an answer without one",
       {{"/start", {redirectToF, "redirected"}}, {"/f", {rawHead("200 OK", ""), patterned(5000)}}},
       "content-length"},
      {"redirect to a 404", {{"/start", {redirectToMissing, "redirected"}}}, "HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RawHttpServer server(c.responses);
    std::string start = c.responses.count("/start") ? "/start" : "/f";
    std::string message = failureOf(server.url(start), "x.mp4");
    EXPECT_NE(message.find(folder() + "x.mp4"), std::string::npos) << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(file("x.mp4")));
    EXPECT_FALSE(fs::exists(file("x.mp4.part")));
  }
}

TEST_F(DownloaderTest, ConnectionCutMidBodyFailsAndKeepsTheReceivedBytesInThePart) {
  // The cut falls after one full write buffer, so both flushed and buffered bytes must survive.
  // Every attempt is cut the same way; the server ignores ranges, so each starts from zero.
  const std::string body = patterned(400 * 1024);
  const std::size_t sent = 300001;
  RawResponse response{rawHead("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n"), body};
  response.cutAfter = sent;
  RawHttpServer server({{"/v", response}});

  std::string message = failureOf(server.url("/v"), "cut.mp4");
  EXPECT_NE(message.find(folder() + "cut.mp4"), std::string::npos) << message;
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_FALSE(fs::exists(file("cut.mp4"))) << "a partial file never takes the final name";
  ASSERT_TRUE(fs::exists(file("cut.mp4.part")));
  // The .part was given its whole size at its start; its state says which bytes it holds.
  std::string got = readFile(file("cut.mp4.part"));
  ASSERT_EQ(got.size(), body.size());
  EXPECT_TRUE(got.substr(0, sent) == body.substr(0, sent)) << "partial content differs";
  const std::optional<PartState> state = parsePartState(readFile(file("cut.mp4.part.state")));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->missing, (std::vector<ByteRange>{{sent, body.size()}}));
}

TEST_F(DownloaderTest, UnreachableServerFailsWithCurlsReason) {
  std::string message = failureOf("http://127.0.0.1:" + std::to_string(closedPort()) + "/v", "x.mp4");
  EXPECT_NE(message.find(folder() + "x.mp4"), std::string::npos) << message;
  EXPECT_NE(message.find("onnect"), std::string::npos) << message;  // "Failed to connect" / "Couldn't connect"
  EXPECT_FALSE(fs::exists(file("x.mp4")));
}

TEST_F(DownloaderTest, SelfSignedCertificateIsRefused) {
  const std::string key = (dir_ / "k.pem").string();
  const std::string cert = (dir_ / "c.pem").string();
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
                              "' -days 1 -subj /CN=127.0.0.1 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
  auto tls = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  ASSERT_TRUE(tls->is_valid());
  LoopbackServer running(std::move(tls), [](httplib::Server& server) {
    server.Get("/v", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "video/mp4"); });
  });

  std::string message = failureOf("https://127.0.0.1:" + std::to_string(running.port()) + "/v", "tls.mp4");
  EXPECT_NE(message.find(folder() + "tls.mp4"), std::string::npos) << message;
  EXPECT_NE(message.find("certificate"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(file("tls.mp4")));
}

TEST_F(DownloaderTest, FileErrorsAreReportedWithTheSystemsReason) {
  // Past a file-size limit both fail where the .part takes its whole size, before a byte is written.
  const std::string small = patterned(1000);
  const std::string large = patterned(300 * 1024);
  auto answer = [](const std::string& body) {
    return RawResponse{rawHead("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n"), body};
  };
  RawHttpServer server({{"/small", answer(small)}, {"/large", answer(large)}});

  {
    SCOPED_TRACE("missing folder");
    std::string message = failureOf(server.url("/small"), "x.srt", folder() + "no-such-folder/");
    EXPECT_NE(message.find("no-such-folder/x.srt"), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(ENOENT)), std::string::npos) << message;
  }
  // A file-size limit makes writes fail the way a full disk does, without a device to write through.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old_limit;
  limit.rlim_cur = 500;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  for (const std::string path : {"/small", "/large"}) {
    SCOPED_TRACE(path);
    std::string message = failureOf(server.url(path), "full" + path.substr(1));
    EXPECT_NE(message.find(folder() + "full" + path.substr(1)), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(file("full" + path.substr(1))));
  }
  {
    SCOPED_TRACE("a state that does not fit");
    const Folder here = Folder::at(folder());
    EXPECT_THROW(writeFileAtomically(FolderEntry{&here, "s.mp4.part.state"}, std::string(4096, 's')), std::runtime_error);
    EXPECT_FALSE(fs::exists(file("s.mp4.part.state.new"))) << "a full disk leaves no .new behind";
    EXPECT_FALSE(fs::exists(file("s.mp4.part.state")));
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
}

TEST_F(DownloaderTest, ParallelDownloadsKeepTheirOwnFiles) {
  constexpr int kCount = 4;
  std::vector<std::string> bodies;
  for (int i = 0; i < kCount; ++i) bodies.push_back(patterned(100 * 1024 * (i + 1) + i, i + 1));
  LoopbackServer running([&](httplib::Server& server) {
    server.Get(R"(/v(\d))", [&](const httplib::Request& req, httplib::Response& res) {
      res.set_content(bodies[std::stoi(req.matches[1])], "video/mp4");
    });
  });

  std::vector<std::string> errors(kCount);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCount; ++i) {
    threads.emplace_back([&, i] {
      try {
        downloadFile(running.url("/v" + std::to_string(i)), folder(), std::to_string(i) + ".mp4", DownloadSettings{},
                     reporter_);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(errors[i], "");
    EXPECT_TRUE(readFile(file(std::to_string(i) + ".mp4")) == bodies[i]);
  }
}

// The one test that takes real time: a body spread over about 2.6 s must print
// at least one well-formed line through the console.
TEST_F(DownloaderTest, SlowDownloadPrintsProgressLines) {
  const std::string body = patterned(20 * 4096);
  RawResponse response{rawHead("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n"), body};
  response.pieceSize = 4096;
  response.pause = 130ms;
  RawHttpServer server({{"/slow", response}});

  downloadFile(server.url("/slow"), folder(), "slow.bin", DownloadSettings{}, reporter_);
  const std::string out = lines_.text();

  EXPECT_TRUE(readFile(file("slow.bin")) == body);
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  const std::regex shape(R"(slow\.bin: (\d+\.\d\d)% Speed: \d+\.\d\dM/S)");
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  // The last line names the file as saved, once; the progress lines before it.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "slow.bin: 100.0% 已完成 (done) 80.0 KiB");
  all.pop_back();
  for (const std::string& progress : all) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(progress, match, shape)) << progress;
    EXPECT_LT(std::stod(match[1]), 100.0) << "no progress line is printed at the end";
    ++count;
  }
  EXPECT_GE(count, 1) << out;
}

// A real server's stall and range answers, against what the folder held before the run (the
// rules for every other answer and earlier run are played in-process in file_download_test.cpp).
TEST_F(DownloaderTest, FaultyServersAndEarlierRuns) {
  const std::string body = patterned(300 * 1024 + 7, 3);
  const std::string size = std::to_string(body.size());
  const RawHandler ranged = [&](const std::string& head, int) { return rangedAnswer(body, head); };
  struct Case {
    const char* label;
    std::optional<std::string> part;        // a .part before the run, with a first run's state
    std::optional<std::string> final_file;  // a file under the final name before the run
    RawHandler handler;
    std::vector<std::string> ranges;  // the Range header of each request, "" for none
    std::size_t body_bytes;           // body bytes the server sent in all
    bool skipped = false;
  };
  const std::vector<Case> cases = {
      {"a stall mid-body, then a good ranged answer", {}, {},
       [&](const std::string& head, int index) {
         RawResponse r = rangedAnswer(body, head);
         if (index == 0) r.stallAfter = 100000;
         return r;
       },
       {"", "bytes=100000-"}, body.size()},
      {"a .part resumed", body.substr(0, 5000), {}, ranged, {"bytes=5000-"}, body.size() - 5000},
      {"a finished file", {}, body, ranged, {"bytes=" + size + "-"}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (c.part) {
      std::ofstream(file("f.mp4.part"), std::ios::binary) << *c.part;
      std::ofstream(file("f.mp4.part.state"), std::ios::binary)
          << formatPartState({body.size(), {{c.part->size(), body.size()}}});
    }
    if (c.final_file) std::ofstream(file("f.mp4"), std::ios::binary) << *c.final_file;
    RawHttpServer server({});
    server.handle("/f", c.handler);

    lines_.lines.clear();
    fetch(server.url("/f"), "f.mp4", 1, "", 300ms);
    const std::string out = lines_.text();

    std::vector<std::string> ranges;
    for (const std::string& head : server.requests()) ranges.push_back(rangeOf(head));
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(server.bodyBytesSent(), c.body_bytes);
    EXPECT_EQ(out.find("f.mp4: 已存在，跳过") != std::string::npos, c.skipped) << out;
    EXPECT_TRUE(readFile(file("f.mp4")) == body) << "content differs";
    EXPECT_FALSE(fs::exists(file("f.mp4.part")));
    // One line per retry, naming the file and the attempt.
    std::size_t retry_lines = 0;
    for (std::size_t at = 0; (at = out.find("f.mp4: 下载中断，第 ", at)) != std::string::npos; ++at) ++retry_lines;
    EXPECT_EQ(retry_lines, c.ranges.size() - 1) << out;
    if (retry_lines > 0) {
      EXPECT_NE(out.find("f.mp4: 下载中断，第 2 次尝试，共 5 次 (retrying, attempt 2 of 5): "), std::string::npos)
          << out;
    }
  }
}

// Links and FIFOs planted at the names a download uses: nothing is written through them, nothing hangs.
TEST_F(DownloaderTest, LinksAndFifosAtOutputNames) {
  const std::string body = patterned(5000);
  RawHttpServer server({});
  server.handle("/f", [&](const std::string& head, int) { return rangedAnswer(body, head); });
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  const fs::path target = outside / "root-only.txt";
  const fs::path course = dir_ / "course";

  struct Case {
    const char* label;
    std::string planted;  // the name in the course folder
    bool fifo;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"link at the .part", "f.mp4.part", false, true},
      {"FIFO at the .part", "f.mp4.part", true, true},
      {"link at the final name", "f.mp4", false, false},
      {"FIFO at the final name", "f.mp4", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(course);
    fs::create_directories(course);
    std::ofstream(target) << "keep me";
    const fs::path planted = course / c.planted;
    if (c.fifo)
      ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
    else
      fs::create_symlink(target, planted);

    std::string message;
    try {
      fetch(server.url("/f"), "f.mp4", 1, course.string() + "/");
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    EXPECT_EQ(readFile(target), "keep me");
    if (c.fails) {
      EXPECT_NE(message.find("f.mp4.part"), std::string::npos) << message;
      EXPECT_FALSE(fs::exists(course / "f.mp4"));
    } else {
      EXPECT_EQ(message, "");
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(course / "f.mp4")));
      EXPECT_TRUE(readFile(course / "f.mp4") == body);
    }
  }
}

// A body large enough to be split, served at a pace that gives helpers time to join.
std::string largeBody() { return patterned(kSplitThreshold + 3 * 1024 * 1024 + 5, 7); }

RawResponse pacedRange(const std::string& body, const std::string& head) {
  RawResponse r = datedAnswer(body, head);
  r.pieceSize = 256 * 1024;
  r.pause = 5ms;
  return r;
}

TEST_F(DownloaderTest, OneSlotsConnectionCarriesFileAfterFile) {
  RawHttpServer server({});
  std::vector<std::string> bodies;
  for (int i = 0; i < 5; ++i) {
    bodies.push_back(patterned(10 * 1024 + i, i));
    server.handle("/s" + std::to_string(i), [&, i](const std::string& head, int) { return rangedAnswer(bodies[i], head); });
  }
  TransferLoop loop(1, fast_settings_);
  for (int i = 0; i < 5; ++i) downloadFile(server.url("/s" + std::to_string(i)), folder(), std::to_string(i) + ".srt", fastContext(loop));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(readFile(file(std::to_string(i) + ".srt")) == bodies[i]);
  EXPECT_EQ(server.connectionsAccepted(), 1) << "no handshake per file";
}

TEST_F(DownloaderTest, ConnectionsNeverExceedTheBudgetAndSplitFilesComeOutWhole) {
  const std::string body = largeBody();
  RawHttpServer server({});
  server.handle("/f", [&](const std::string& head, int) { return pacedRange(body, head); });
  TransferLoop loop(4, fixedSettings(4));

  // One file alone takes the idle slots; three files on four slots share them.
  for (int files : {1, 3}) {
    SCOPED_TRACE(files);
    std::vector<std::string> errors(files);
    std::vector<std::thread> threads;
    for (int i = 0; i < files; ++i)
      threads.emplace_back([&, i] {
        try {
          downloadFile(server.url("/f"), folder(), std::to_string(files) + "-" + std::to_string(i) + ".mp4", fastContext(loop));
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    for (auto& t : threads) t.join();
    for (int i = 0; i < files; ++i) {
      EXPECT_EQ(errors[i], "");
      EXPECT_TRUE(readFile(file(std::to_string(files) + "-" + std::to_string(i) + ".mp4")) == body);
      EXPECT_FALSE(fs::exists(file(std::to_string(files) + "-" + std::to_string(i) + ".mp4.part.state")));
    }
  }
  EXPECT_LE(server.mostOpenAtOnce(), 4);
  EXPECT_GE(server.mostOpenAtOnce(), 2) << "a lone large file uses the idle slots";
  // Kept alive: a slot's next request reuses its connection unless a split cut it off.
  EXPECT_LT(server.connectionsAccepted(), static_cast<int>(server.requests().size()));
}

TEST_F(DownloaderTest, SplitDownloadResumesWithoutFetchingFinishedRanges) {
  const std::string body = largeBody();
  // First run: the first answers break off after 1 MiB, then the server is busy until the
  // attempts are spent. The same address serves the second run: another would be another file.
  RawHttpServer server({});
  server.handle("/f", [&](const std::string& head, int index) {
    if (index >= 4) return RawResponse{rawHead("503 Busy", "Content-Length: 0\r\n"), ""};
    RawResponse r = pacedRange(body, head);
    r.cutAfter = 1024 * 1024;
    return r;
  });
  {
    TransferLoop loop(4, fixedSettings(4));
    EXPECT_THROW(downloadFile(server.url("/f"), folder(), "s.mp4", fastContext(loop)), std::runtime_error);
  }
  const std::size_t sent_before = server.bodyBytesSent();
  ASSERT_TRUE(fs::exists(file("s.mp4.part.state"))) << "the download was split";
  EXPECT_FALSE(fs::exists(file("s.mp4")));
  const std::optional<PartState> state = parsePartState(readFile(file("s.mp4.part.state")));
  ASSERT_TRUE(state);
  std::size_t missing = 0;
  for (const ByteRange& r : state->missing) missing += r.size();
  ASSERT_GT(missing, 0u);
  ASSERT_LT(missing, body.size());

  const std::size_t requests_before = server.requests().size();
  server.handle("/f", [&](const std::string& head, int) { return pacedRange(body, head); });
  fetch(server.url("/f"), "s.mp4", 4);
  // What matters: no finished range is asked for again. How many bytes were in flight when a
  // range was cut for a helper is the machine's timing: at most a chunk a request.
  const std::vector<std::string> heads = server.requests();
  for (std::size_t i = requests_before; i < heads.size(); ++i) {
    const std::string asked = rangeOf(heads[i]);
    ASSERT_FALSE(asked.empty()) << "a resumed file asks for ranges only";
    const std::uint64_t first = std::stoull(asked.substr(6));
    EXPECT_TRUE(std::any_of(state->missing.begin(), state->missing.end(),
                            [&](const ByteRange& r) { return first >= r.begin && first < r.end; }))
        << asked << " starts in a range the first run finished";
  }
  EXPECT_GE(server.bodyBytesSent() - sent_before, missing);
  EXPECT_LE(server.bodyBytesSent() - sent_before, missing + (heads.size() - requests_before) * kChunkBytes);
  EXPECT_TRUE(readFile(file("s.mp4")) == body);
  EXPECT_FALSE(fs::exists(file("s.mp4.part")));
  EXPECT_FALSE(fs::exists(file("s.mp4.part.state")));
}

// Killed at random moments (SIGKILL: no clean-up runs), a split download leaves a state that never
// claims a byte the .part does not hold as served, and each later run resumes until the file is whole.
TEST_F(DownloaderTest, StateNeverClaimsUnwrittenBytesWhenKilledAtRandomMoments) {
  const std::string body = largeBody();
  RawHttpServer server({});
  server.handle("/f", [&](const std::string& head, int) {
    RawResponse r = datedAnswer(body, head);
    // Pieces smaller than the write buffer keep received bytes in memory for a while: a state
    // that claimed them would be caught by most kills. About 1.5 s over four connections.
    r.pieceSize = 64 * 1024;
    r.pause = 20ms;
    return r;
  });
  const std::string part = file("k.mp4.part"), state_file = part + ".state";
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Four connections, the state written every 20 ms: many states to be caught in the middle of.
  const std::string input = server.url("/f") + "\n" + folder() + "\nk.mp4\n4\n20\n";
  int rounds_with_bytes = 0;
  for (int round = 0; round < 6 && !fs::exists(file("k.mp4")); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WaitingProgram probe = startWaiting(DOWNLOAD_PROBE_EXE, folder(), file("probe.out"));
    ASSERT_EQ(::write(probe.input, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(probe.input);
    // Once this run has written a state of its own, then a random moment later.
    const std::string state_before = fs::exists(state_file) ? readFile(state_file) : "";
    for (int i = 0; i < 2000 && !fs::exists(file("k.mp4")); ++i) {
      if (fs::exists(state_file) && readFile(state_file) != state_before) break;
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(random)));
    ::kill(probe.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(probe.pid, &status, 0), probe.pid);
    if (fs::exists(file("k.mp4"))) break;  // it finished first
    if (!fs::exists(state_file)) continue;  // killed before its first state: the next run starts afresh
    const std::optional<PartState> state = parsePartState(readFile(state_file));
    ASSERT_TRUE(state) << "a state is written whole or not at all";
    const std::string held = readFile(part);
    ASSERT_TRUE(stateFitsPart(*state, held.size())) << "state claims bytes past the .part's " << held.size();
    ASSERT_EQ(state->total, body.size());
    std::uint64_t at = 0, claimed = 0;
    std::vector<ByteRange> missing = state->missing;
    std::sort(missing.begin(), missing.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    missing.push_back({state->total, state->total});
    for (const ByteRange& gap : missing) {
      ASSERT_TRUE(gap.begin == at || held.compare(at, gap.begin - at, body, at, gap.begin - at) == 0)
          << "bytes " << at << "-" << gap.begin << " are claimed but differ from the served ones";
      claimed += gap.begin - at;
      at = gap.end;
    }
    rounds_with_bytes += claimed > 0;
  }
  EXPECT_GT(rounds_with_bytes, 0) << "no kill came after a state that claimed bytes";
  fetch(server.url("/f"), "k.mp4", 4);
  EXPECT_TRUE(readFile(file("k.mp4")) == body);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(state_file));
}

// A server's answer that names its version by a validator header, and honours If-Range: a
// range asked of another version comes as the whole file.
RawResponse validatedAnswer(const std::string& body, const std::string& head, const std::string& header,
                            const std::string& validator) {
  const std::string if_range_key = "\r\nIf-Range: ";
  const std::size_t at = head.find(if_range_key);
  const std::string if_range =
      at == std::string::npos ? "" : head.substr(at + if_range_key.size(), head.find("\r\n", at + 2) - at - if_range_key.size());
  RawResponse r = at != std::string::npos && if_range != validator ? rangedAnswer(body, "GET / HTTP/1.1\r\n\r\n")
                                                                    : rangedAnswer(body, head);
  if (!header.empty()) r.head.insert(r.head.size() - 2, header + ": " + validator + "\r\n");
  return r;
}

// A file that changed between two runs is never stitched from both versions: a first run leaves
// a .part of version 1, the second finds the same version (resumed), another of the same size,
// a bigger one, or a link that now leads to another host.
TEST_F(DownloaderTest, AChangedFileIsNeverStitchedToTheBytesOfAnother) {
  const std::vector<std::string> versions = {patterned(300 * 1024 + 7, 1), patterned(300 * 1024 + 7, 2),
                                             patterned(350 * 1024 + 7, 3)};
  constexpr std::size_t kCut = 100000;
  enum class Change { none, same_size, bigger, other_host };
  struct Validator {
    const char* header;
    std::vector<std::string> values;  // per version
  };
  const std::vector<Validator> validators = {
      {"ETag", {"\"v1\"", "\"v2\"", "\"v3\""}},
      {"Last-Modified",
       {"Mon, 01 Dec 2025 10:00:01 GMT", "Mon, 01 Dec 2025 10:00:02 GMT", "Mon, 01 Dec 2025 10:00:03 GMT"}},
      {"", {"", "", ""}},
  };
  for (const Validator& validator : validators)
    for (Change change : {Change::none, Change::same_size, Change::bigger, Change::other_host})
      for (bool keep_state : {true, false}) {
        SCOPED_TRACE(std::string(validator.header) + " change " + std::to_string(static_cast<int>(change)) +
                     (keep_state ? " with state" : " without state"));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        RawHttpServer server({}), other({});
        std::size_t version = 0;
        auto answer = [&](const std::string& head) {
          return validatedAnswer(versions[version], head, validator.header, validator.values[version]);
        };
        // The first run: the body breaks off, then the server is down until the attempts are spent.
        server.handle("/f", [&](const std::string& head, int index) {
          if (index > 0) return RawResponse{rawHead("503 Busy", "Content-Length: 0\r\n"), ""};
          RawResponse r = answer(head);
          r.cutAfter = kCut;
          return r;
        });
        EXPECT_THROW(fetch(server.url("/f"), "f.mp4"), std::runtime_error);
        ASSERT_EQ(fs::file_size(file("f.mp4.part")), versions[0].size());  // sized whole at its start
        ASSERT_TRUE(fs::exists(file("f.mp4.part.state")));
        if (!keep_state) fs::remove(file("f.mp4.part.state"));

        version = change == Change::none ? 0 : change == Change::bigger ? 2 : 1;
        if (change == Change::other_host) {
          server.handle("/f", [&](const std::string&, int) {
            return RawResponse{rawHead("302 Found", "Location: " + other.url("/g") + "\r\nContent-Length: 0\r\n"), ""};
          });
          other.handle("/g", [&](const std::string& head, int) { return answer(head); });
        } else {
          server.handle("/f", [&](const std::string& head, int) { return answer(head); });
        }
        const std::size_t sent_before = server.bodyBytesSent();
        fetch(server.url("/f"), "f.mp4");
        const std::size_t sent = server.bodyBytesSent() - sent_before + other.bodyBytesSent();

        const std::string& served = versions[version];
        // Without any validator a file of the same size at the same address cannot be told from
        // the one the .part came from: it is resumed, as the README says.
        const bool unverifiable = validator.values[0].empty() && change == Change::same_size && keep_state;
        const bool resumed = keep_state && (change == Change::none || unverifiable);
        if (unverifiable) {
          EXPECT_TRUE(readFile(file("f.mp4")) == versions[0].substr(0, kCut) + served.substr(kCut));
        } else {
          EXPECT_TRUE(readFile(file("f.mp4")) == served) << "content differs from what was served";
        }
        EXPECT_EQ(sent >= served.size(), !resumed) << sent;
        EXPECT_FALSE(fs::exists(file("f.mp4.part")));
        EXPECT_FALSE(fs::exists(file("f.mp4.part.state")));
      }
}

// Another local account (nobody) plants files at the names a download uses, in a folder anyone may
// write into (sticky, like /tmp), each its own, mode 666: a .part with a state that claims all
// but its last bytes, a final file of the right size, a state alone, a link, and a final file
// planted while the body travels. Root, and an ordinary account (daemon), never resume, skip or
// rename over them: the file fails naming it and its owner, and what was planted stays as it was.
TEST_F(DownloaderTest, FilesOfAnotherAccountAreNeverTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test plays two other accounts";
  const std::optional<Account> nobody = accountNamed("nobody");
  if (!nobody) GTEST_SKIP() << "no account \"nobody\"";
  const uid_t their_uid = nobody->uid;
  const gid_t their_gid = nobody->gid;
  const std::optional<Account> daemon = accountNamed("daemon");
  if (!daemon) GTEST_SKIP() << "no account \"daemon\"";
  const std::pair<uid_t, gid_t> ordinary{daemon->uid, daemon->gid};
  const std::string body = patterned(300 * 1024 + 7, 4);
  const std::string theirs = patterned(body.size(), 9);  // the other account's own bytes
  const std::string shared = folder() + "shared";
  const std::string outside = folder() + "outside.txt";
  const auto plant = [&](const std::string& name, const std::string& bytes) {
    const std::string path = shared + "/" + name;
    writeFile(path, bytes);
    ASSERT_EQ(::chown(path.c_str(), their_uid, their_gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  };
  const std::string claims_all_but_the_end =
      formatPartState({body.size(), {{body.size() - 1000, body.size()}}, {"\"v1\"", "", ""}});

  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> planted;  // name, bytes, as the other account's
    std::optional<std::string> our_part;                       // a .part of ours, from an earlier run
    std::string refused;                                       // the name the failure gives
    bool link = false;    // the final name is the other account's link to a file outside
    bool during = false;  // the final name is planted while the body travels
  };
  const std::vector<Case> cases = {
      {"a .part with a state that claims all but its end",
       {{"f.mp4.part", theirs}, {"f.mp4.part.state", claims_all_but_the_end}}, {}, "f.mp4.part"},
      {"a final file of the right size", {{"f.mp4", theirs}}, {}, "f.mp4"},
      {"a state beside our .part", {{"f.mp4.part.state", claims_all_but_the_end}}, body.substr(0, body.size() - 1000),
       "f.mp4.part.state"},
      {"a state alone", {{"f.mp4.part.state", claims_all_but_the_end}}, {}, "f.mp4.part.state"},
      {"a link at the final name", {}, {}, "f.mp4", true},
      {"a final file planted during the download", {}, {}, "f.mp4", false, true},
  };
  for (const auto& account : {std::pair<uid_t, gid_t>{0, 0}, ordinary})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (account.first == 0 ? ", as root" : ", as an ordinary account"));
      fs::remove_all(shared);
      fs::create_directory(shared);
      fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
      writeFile(outside, "keep me");
      for (const auto& [name, bytes] : c.planted) plant(name, bytes);
      if (c.our_part) {
        writeFile(shared + "/f.mp4.part", *c.our_part);
        ASSERT_EQ(::chown((shared + "/f.mp4.part").c_str(), account.first, account.second), 0);
      }
      if (c.link) {
        fs::create_symlink(outside, shared + "/f.mp4");
        ASSERT_EQ(::lchown((shared + "/f.mp4").c_str(), their_uid, their_gid), 0);
      }
      RawHttpServer server({});
      server.handle("/f", [&](const std::string& head, int) {
        if (c.during && !fs::exists(shared + "/f.mp4")) plant("f.mp4", theirs);
        return validatedAnswer(body, head, "ETag", "\"v1\"");
      });

      const ChildRun run = runAs(account, [&] { fetch(server.url("/f"), "f.mp4", 1, shared + "/"); });
      EXPECT_NE(run.failure.find(othersFileText(shared + "/" + c.refused, "nobody")), std::string::npos)
          << run.failure;
      EXPECT_EQ(run.out.find("已存在，跳过"), std::string::npos) << run.out;
      EXPECT_EQ(readFile(outside), "keep me");
      for (const auto& [name, bytes] : c.planted) {
        EXPECT_TRUE(readFile(shared + "/" + name) == bytes) << name << " was changed";
      }
      struct stat info {};
      if (c.link) {
        ASSERT_EQ(::lstat((shared + "/f.mp4").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
      } else if (c.during || std::any_of(c.planted.begin(), c.planted.end(), [](auto& p) { return p.first == "f.mp4"; })) {
        EXPECT_TRUE(readFile(shared + "/f.mp4") == theirs) << "the planted final file was replaced";
        ASSERT_EQ(::lstat((shared + "/f.mp4").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, their_uid);
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(shared + "/f.mp4")));
      }
      // Nothing of theirs was read: no request at all, but for the file planted after the first.
      EXPECT_EQ(server.requests().size(), c.during ? 1u : 0u);
      if (c.our_part) {
        EXPECT_TRUE(readFile(shared + "/f.mp4.part") == *c.our_part) << "our .part was written";
      }
    }
}

// Behind several back-ends a file's ETag can differ on every answer while its bytes do not: each
// range asked with If-Range then comes back whole. Each change costs one attempt however many
// connections hear it, and after the second the file is fetched as one stream and comes out
// whole, for a fresh download and a resumed one, on 4 and on 8 connections; the server gives up
// after kCap answers, so a download that never ends fails.
TEST_F(DownloaderTest, AValidatorThatChangesOnEveryAnswerEndsInOneStream) {
  const std::string body = largeBody();
  constexpr int kCap = 40;
  for (const auto& [resumed, connections] : {std::pair{false, 4}, std::pair{true, 4}, std::pair{false, 8}}) {
    SCOPED_TRACE(std::string(resumed ? "a .part resumed" : "a fresh download") + " on " + std::to_string(connections));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (resumed) {
      writeFile(file("f.mp4.part").string(), body.substr(0, body.size() / 2));
      writeFile(file("f.mp4.part.state").string(),
                formatPartState({body.size(), {{body.size() / 2, body.size()}}, {"\"first-run\"", "", ""}}));
    }
    RawHttpServer server({});
    std::atomic<int> whole_to_ranges{0};
    server.handle("/f", [&](const std::string& head, int index) {
      if (index >= kCap) return RawResponse{rawHead("404 Not Found", "Content-Length: 0\r\n"), ""};
      const std::string etag = "\"backend-" + std::to_string(index) + "\"";
      const bool ranged = !rangeOf(head).empty();
      RawResponse r = validatedAnswer(body, head, "ETag", etag);
      if (ranged && r.head.rfind("HTTP/1.1 200", 0) == 0) ++whole_to_ranges;
      r.pieceSize = 256 * 1024;
      r.pause = 5ms;
      return r;
    });
    lines_.lines.clear();
    EXPECT_NO_THROW(fetch(server.url("/f"), "f.mp4", connections));
    EXPECT_TRUE(fs::exists(file("f.mp4")) && readFile(file("f.mp4")) == body) << "content differs";
    EXPECT_FALSE(fs::exists(file("f.mp4.part.state")));
    EXPECT_GE(whole_to_ranges.load(), 1) << "no range was asked with If-Range";
    const std::string out = lines_.text();
    EXPECT_NE(out.find("f.mp4: 下载中断，第 2 次尝试，共 5 次 (retrying, attempt 2 of 5): 文件已变"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("第 4 次尝试"), std::string::npos) << "each change is one attempt: " << out;
  }
}

// A server that ignores If-Range and leaves out the validator the state holds: its 206 may come
// from another version of the file, so the .part is dropped and the file fetched whole.
TEST_F(DownloaderTest, ARangeWithoutTheValidatorTheStateHoldsIsNotTaken) {
  const std::string first = patterned(300 * 1024 + 7, 1), second = patterned(300 * 1024 + 7, 2);
  constexpr std::size_t kHeld = 100000;
  struct Case {
    const char* header;
    FileIdentity kept;
    std::string now;  // the validator's value on whole answers
  };
  const std::vector<Case> cases = {
      {"ETag", {"\"v1\"", "", ""}, "\"v2\""},
      {"Last-Modified", {"", "Mon, 01 Dec 2025 10:00:01 GMT", ""}, "Mon, 01 Dec 2025 10:00:02 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    writeFile(file("f.mp4.part").string(), first.substr(0, kHeld));
    writeFile(file("f.mp4.part.state").string(), formatPartState({first.size(), {{kHeld, first.size()}}, c.kept}));
    RawHttpServer server({});
    server.handle("/f", [&](const std::string& head, int) {
      RawResponse r = rangedAnswer(second, head);  // If-Range unread
      if (rangeOf(head).empty()) r.head.insert(r.head.size() - 2, std::string(c.header) + ": " + c.now + "\r\n");
      return r;
    });
    fetch(server.url("/f"), "f.mp4");
    EXPECT_TRUE(readFile(file("f.mp4")) == second) << "content differs from what was served";
    EXPECT_FALSE(fs::exists(file("f.mp4.part")));
    EXPECT_FALSE(fs::exists(file("f.mp4.part.state")));
  }
}

// A server that answers ranges wrongly still gives the whole file: the first wrong range ends
// the split, and the file goes on as one stream.
TEST_F(DownloaderTest, WrongContentRangeWithSeveralConnectionsGivesTheFileOnOneStream) {
  const std::string body = largeBody();
  const std::uint64_t total = body.size();
  struct Case {
    const char* label;
    std::function<std::string(std::uint64_t first, std::uint64_t last)> range;
  };
  const std::vector<Case> cases = {
      {"shifted start", [&](auto f, auto l) { return std::to_string(f + 1) + "-" + std::to_string(l) + "/" + std::to_string(total); }},
      {"early start", [&](auto f, auto l) { return std::to_string(f - 1) + "-" + std::to_string(l) + "/" + std::to_string(total); }},
      {"late end", [&](auto f, auto l) { return std::to_string(f) + "-" + std::to_string(std::min(l + 1, total - 1)) + "/" + std::to_string(total + 1); }},
      {"wrong total", [&](auto f, auto l) { return std::to_string(f) + "-" + std::to_string(l) + "/" + std::to_string(total + 7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    RawHttpServer server({});
    std::atomic<int> wrong{0};
    server.handle("/f", [&](const std::string& head, int) {
      RawResponse r = pacedRange(body, head);
      const std::string asked = rangeOf(head);
      if (asked.empty()) return r;
      // "bytes=F-" or "bytes=F-L", answered with a Content-Range that says otherwise.
      const std::uint64_t first = std::stoull(asked.substr(6));
      const std::string tail = asked.substr(asked.find('-') + 1);
      const std::uint64_t last = tail.empty() ? total - 1 : std::stoull(tail);
      ++wrong;
      const std::string claimed = c.range(first, last);
      return RawResponse{rawHead("206 Partial Content", "Content-Range: bytes " + claimed + "\r\nContent-Length: " +
                                                          std::to_string(last - first + 1) +
                                                          "\r\nAccept-Ranges: bytes\r\nLast-Modified: " + kServedDate + "\r\n"),
                         body.substr(first, last - first + 1)};
    });
    lines_.lines.clear();
    fetch(server.url("/f"), "f.mp4", 4);
    EXPECT_TRUE(readFile(file("f.mp4")) == body) << "content differs";
    EXPECT_GE(wrong.load(), 1) << "the download was split";
    EXPECT_EQ(lines_.text().find("下载中断"), std::string::npos) << "no retry: " << lines_.text();
  }
}

// Junk after a correct body on a kept-alive connection breaks the next answer on it (as a line
// HTTP does not know, or as a head over libcurl's limits, which it words "out of memory"): that
// connection is dropped and the request sent again, and the files come out whole.
TEST_F(DownloaderTest, JunkAfterTheBodyCostsTheConnectionNotTheFile) {
  for (const std::string junk : {std::string("HTTP/0.9 junk\r\n\r\nmore junk"), std::string(150 * 1024, 'j')}) {
  SCOPED_TRACE(junk.size());
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  const std::string large = largeBody();
  const std::vector<std::string> small = {patterned(10 * 1024, 1), patterned(10 * 1024 + 1, 2)};
  RawHttpServer server({});
  server.handle("/large", [&](const std::string& head, int) {
    RawResponse r = pacedRange(large, head);
    r.body += junk;
    return r;
  });
  for (std::size_t i = 0; i < small.size(); ++i)
    server.handle("/s" + std::to_string(i), [&, i](const std::string& head, int) {
      RawResponse r = rangedAnswer(small[i], head);
      r.body += junk;
      return r;
    });
  // Files one after another on one slot's connection, and a file split over four.
  TransferLoop loop(1, fast_settings_);
  for (std::size_t i = 0; i < small.size(); ++i)
    downloadFile(server.url("/s" + std::to_string(i)), folder(), std::to_string(i) + ".srt", fastContext(loop));
  fetch(server.url("/large"), "large.mp4", 4);
  for (std::size_t i = 0; i < small.size(); ++i) EXPECT_TRUE(readFile(file(std::to_string(i) + ".srt")) == small[i]);
  EXPECT_TRUE(readFile(file("large.mp4")) == large) << "content differs";
  }
}

// An outage on a real server, its waits cut to milliseconds and no cap on the attempts (the
// defaults): 30 answers of 503, resets and closes before any byte, far past the attempts a cap
// would allow, and both files come out whole. With a cap the same outage fails the file.
TEST_F(DownloaderTest, AnOutageIsWaitedOutWithoutACap) {
  const std::string body = patterned(200 * 1024 + 3, 5);
  constexpr int kOutage = 30;
  RawHttpServer server({});
  std::atomic<int> requests{0};
  server.handle("/f", [&](const std::string& head, int) {
    const int index = requests++;
    if (index >= kOutage) return rangedAnswer(body, head);
    if (index % 3 == 0) return RawResponse{rawHead("503 Service Unavailable", "Content-Length: 0\r\n"), ""};
    if (index % 3 == 1) return RawResponse{"", ""};  // closed before any answer
    RawResponse cut = rangedAnswer(body, head);
    cut.cutAfter = 0;  // the head, then the connection closed
    cut.keepAlive = false;
    return cut;
  });
  DownloadSettings settings = fastSettings();
  settings.retry.max_attempts.reset();
  TransferLoop loop(1, settings);
  for (const char* name : {"a.mp4", "b.mp4"})
    EXPECT_NO_THROW(downloadFile(server.url("/f"), folder(), name, DownloadContext{loop, settings, reporter_}));
  for (const char* name : {"a.mp4", "b.mp4"}) EXPECT_TRUE(readFile(file(name)) == body) << name;
  EXPECT_GT(requests.load(), kOutage);

  requests = 0;
  settings.retry.max_attempts = 5;
  TransferLoop capped(1, settings);
  EXPECT_THROW(downloadFile(server.url("/f"), folder(), "c.mp4", DownloadContext{capped, settings, reporter_}),
               std::runtime_error);
}

// An answer whose head libcurl cannot hold, on a new connection, is the server's answer: the file
// fails at once saying so, not judged on the lines before the cut (which would miss its
// Content-Length). A head cut short by a closed connection is a passing fault, said as such.
TEST_F(DownloaderTest, AHeadLibcurlCannotReadIsNamedAsSuch) {
  std::string cookies;
  for (int i = 0; i < 3000; ++i) cookies += "Set-Cookie: c" + std::to_string(i) + "=" + std::string(100, 'v') + "\r\n";
  const struct {
    const char* label;
    std::string head;
    std::string said;
    bool retried;
  } cases[] = {
      {"a 1 MB header line", rawHead("200 OK", "X-Junk: " + std::string(1 << 20, 'x') + "\r\nContent-Length: 5\r\n"),
       "回答的头部过大或有误 (the answer's head is too large or malformed)", false},
      {"3,000 Set-Cookie lines", rawHead("200 OK", cookies + "Content-Length: 5\r\n"),
       "回答的头部过大或有误 (the answer's head is too large or malformed)", false},
      {"a head cut short", "HTTP/1.1 200 OK\r\nX-A: 1\r\n", "回答的头部不完整 (the answer's head was cut short)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawHttpServer server({});
    server.handle("/f", [&](const std::string&, int) { return RawResponse{c.head, c.retried ? "" : "hello"}; });
    lines_.lines.clear();
    const std::string failure = failureOf(server.url("/f"), "f.mp4");
    EXPECT_NE(failure.find(c.said), std::string::npos) << failure;
    EXPECT_EQ(failure.find("content-length"), std::string::npos) << failure;
    // A head too large is no passing fault: without a cap it would be asked for five minutes.
    EXPECT_EQ(lines_.text().find("下载中断") != std::string::npos, c.retried) << lines_.text();
    EXPECT_FALSE(fs::exists(file("f.mp4")));
  }
}

// Media links that redirect to another host: no connection to the redirecting host is kept
// beside the media one, so the connections both servers see stay within the budget.
TEST_F(DownloaderTest, RedirectsToAnotherHostKeepNoConnectionBesideTheMediaOne) {
  const std::string body = largeBody();
  RawHttpServer redirecting({}), media({});
  std::atomic<int> media_requests{0}, beside{0};
  media.handle("/m", [&](const std::string& head, int) {
    ++media_requests;
    // The redirecting host's connection may take a moment to be seen closed; one kept idle
    // stays open through the whole body.
    bool closed = false;
    for (int i = 0; i < 500 && !closed; ++i) {
      closed = redirecting.openNow() == 0;
      if (!closed) std::this_thread::sleep_for(10ms);
    }
    if (!closed) ++beside;
    return pacedRange(body, head);
  });
  redirecting.handle("/f", [&](const std::string&, int) {
    RawResponse r{rawHead("302 Found", "Location: " + media.url("/m") + "\r\nContent-Length: 0\r\n"), ""};
    r.keepAlive = true;
    return r;
  });
  for (int slots : {1, 2}) {
    SCOPED_TRACE(slots);
    TransferLoop loop(slots, fixedSettings(slots));
    std::vector<std::thread> threads;
    std::vector<std::string> errors(slots);
    for (int i = 0; i < slots; ++i)
      threads.emplace_back([&, i] {
        try {
          downloadFile(redirecting.url("/f"), folder(), std::to_string(slots) + "-" + std::to_string(i) + ".mp4",
                       fastContext(loop));
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    for (auto& t : threads) t.join();
    for (int i = 0; i < slots; ++i) {
      EXPECT_EQ(errors[i], "");
      EXPECT_TRUE(readFile(file(std::to_string(slots) + "-" + std::to_string(i) + ".mp4")) == body);
    }
  }
  EXPECT_GT(media_requests.load(), 2);
  EXPECT_EQ(beside.load(), 0) << "a redirecting host's connection was kept beside the media one";
}

// A media address that redirects: the --header lines go to the first request's host alone, on
// its own port and by its own name; the cookies go where their domain says. Each host records
// what it was sent.
TEST_F(DownloaderTest, RedirectsCarryTheHeadersToTheFirstHostOnly) {
  const std::string body = patterned(64 * 1024);
  RawHttpServer first({}), other({});
  const auto serve = [&](const std::string& head, int) { return rangedAnswer(body, head); };
  first.handle("/m", serve);
  other.handle("/m", serve);
  const auto redirect = [](const std::string& to) {
    return [to](const std::string&, int) {
      return RawResponse{rawHead("302 Found", "Location: " + to + "\r\nContent-Length: 0\r\n"), ""};
    };
  };
  const std::string first_port = std::to_string(first.port());
  struct Case {
    std::string path, to;
    const RawHttpServer* lands_on;
    bool headers, cookie;
  };
  const Case cases[] = {
      {"/same", first.url("/m"), &first, true, true},
      {"/port", other.url("/m"), &other, false, true},  // the cookie's domain holds every port
      {"/name", "http://localhost:" + first_port + "/m", &first, false, false},
      {"/chain", other.url("/back"), &first, true, true},  // back home again
  };
  other.handle("/back", redirect(first.url("/m")));
  for (const Case& c : cases) first.handle(c.path, redirect(c.to));
  DownloadSettings settings = fixedSettings(1);
  settings.headers = {"Authorization: Bearer SECRET", "X-Mine: 1"};
  settings.cookie_lines = {"127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tjar"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::size_t seen_first = first.requests().size(), seen_other = other.requests().size();
    TransferLoop loop(1, settings);
    downloadFile(first.url(c.path), folder(), c.path.substr(1) + ".mp4", DownloadContext{loop, settings, reporter_});
    EXPECT_TRUE(readFile(file(c.path.substr(1) + ".mp4")) == body);
    const std::vector<std::string> on_first_host = first.requests();
    std::vector<std::string> heads(on_first_host.begin() + seen_first, on_first_host.end());
    const std::vector<std::string> others = other.requests();
    heads.insert(heads.end(), others.begin() + seen_other, others.end());
    int landed = 0;
    for (const std::string& head : heads) {
      const bool is_media = head.rfind("GET /m ", 0) == 0;
      const bool on_first = std::find(on_first_host.begin(), on_first_host.end(), head) != on_first_host.end();
      if (!is_media) {
        // The first request of a hop is the user's own host's: it has them all.
        if (head.find("GET " + c.path + " ") == 0) EXPECT_NE(head.find("Bearer SECRET"), std::string::npos) << head;
        continue;
      }
      ++landed;
      EXPECT_EQ(on_first, c.lands_on == &first) << head;
      EXPECT_EQ(head.find("Bearer SECRET") != std::string::npos, c.headers) << head;
      EXPECT_EQ(head.find("X-Mine: 1") != std::string::npos, c.headers) << head;
      EXPECT_EQ(head.find("sid=jar") != std::string::npos, c.cookie) << head;
    }
    EXPECT_GT(landed, 0);
  }
}

}  // namespace

namespace {

// A stop of the run ends a file's wait before its next attempt at once, whether the retry policy
// or the server's Retry-After set it; the file leaves with nothing reported and its .part kept.
TEST_F(DownloaderTest, AStopEndsTheWaitBeforeARetryAndReportsNothing) {
  const std::string body = patterned(64 * 1024);
  struct Case {
    const char* name;
    std::chrono::milliseconds policy_wait;
    bool refuse_after_cut;  // the attempts after the first are 503s with Retry-After: 60
  };
  const Case cases[] = {{"the policy's wait", std::chrono::hours(1), false}, {"a Retry-After", 1ms, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server({});
    std::atomic<int> requests{0};
    server.handle("/f", [&](const std::string& head, int) {
      if (requests++ > 0 && c.refuse_after_cut)
        return RawResponse{rawHead("503 Service Unavailable", "Retry-After: 60\r\nContent-Length: 0\r\n"), ""};
      RawResponse r = rangedAnswer(body, head);
      r.cutAfter = body.size() / 2;
      return r;
    });
    const std::string name = std::string(c.refuse_after_cut ? "after" : "policy") + ".mp4";
    DownloadSettings settings = fastSettings();
    settings.retry.waits = {c.policy_wait};
    settings.retry.budget = std::chrono::hours(2);  // an attempt after the hour's wait is still due
    TransferLoop loop(1, settings);
    const DownloadContext context{loop, settings, reporter_};
    auto done = std::async(std::launch::async, [&] { downloadFile(server.url("/f"), folder(), name, context); });
    // The stop comes while the file waits before its next attempt.
    const std::size_t wanted = c.refuse_after_cut ? 2 : 1;  // one retry line per attempt that failed
    for (int i = 0; i < 1000 && lines_.all().size() < wanted; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(lines_.all().size(), wanted) << lines_.text();
    context.stop.request();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "the stop did not end the wait";
    EXPECT_THROW(done.get(), DownloadStopped);
    const std::vector<std::string> lines = lines_.all();
    EXPECT_EQ(lines.size(), wanted) << "only the retry lines: " << lines_.text();
    EXPECT_TRUE(fs::exists(file(name + ".part")));
    EXPECT_FALSE(fs::exists(file(name)));
    lines_.lines.clear();
  }
}

}  // namespace

// A disk smaller than the course: the files that start take their whole size at once, the one the
// disk cannot hold fails at its first answer with the bytes needed and free; the resumed files need
// only the room they lack, and once room is made the last one comes whole too.
TEST_F(DownloaderTest, AFullDiskIsSaidAtTheFirstAnswerAndKeepsWhatWasFetched) {
  SmallDisk disk(dir_ / "disk", "4m");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string into = disk.path.string() + "/";
  const std::size_t size = 1280 * 1024, cut = 300 * 1024;
  const std::vector<std::string> bodies = {patterned(size, 1), patterned(size, 2), patterned(size, 3)};
  const std::vector<std::string> names = {"a.mp4", "b.mp4", "c.mp4"};
  writeFile((disk.path / "filler").string(), std::string(1 << 20, 'f'));
  RawHttpServer server({});
  bool cutting = true;
  for (std::size_t i = 0; i < names.size(); ++i)
    server.handle("/" + names[i], [&, i](const std::string& head, int index) {
      if (cutting && index > 0) return RawResponse{rawHead("503 Busy", "Content-Length: 0\r\n"), ""};
      RawResponse r = datedAnswer(bodies[i], head);
      if (cutting) r.cutAfter = cut;
      return r;
    });
  server.handle("/huge", [](const std::string&, int) {
    return RawResponse{rawHead("200 OK", "Content-Length: 1099511627776\r\n"), ""};
  });
  const auto run = [&](const std::vector<std::size_t>& files) {
    const DownloadSettings settings = fixedSettings(3);
    TransferLoop loop(3, settings);
    std::vector<FileToFetch> fetches;
    for (std::size_t i : files) fetches.push_back({server.url("/" + names[i]), names[i]});
    return downloadFiles(fetches, Folder::output(into), DownloadContext{loop, settings, reporter_});
  };
  const auto messageOf = [](const std::exception_ptr& failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  const std::string no_room = bilingual("磁盘空间不足", "not enough disk space");

  {
    SCOPED_TRACE("a size no disk here holds");
    const std::string message = failureOf(server.url("/huge"), "huge.mp4", into);
    EXPECT_NE(message.find(no_room + ": 需要 (needed) 1.00 TiB, 可用 (free) "), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(disk.path / "huge.mp4.part")) << "refused before the .part is made";
  }
  {
    SCOPED_TRACE("two files cut off: their .part files hold their whole size");
    for (const std::exception_ptr& failure : run({0, 1})) EXPECT_TRUE(failure);
    for (std::size_t i : {0, 1}) {
      const fs::path part = disk.path / (names[i] + ".part");
      ASSERT_TRUE(fs::exists(part));
      EXPECT_EQ(fs::file_size(part), size);
      struct stat info {};
      ASSERT_EQ(::stat(part.c_str(), &info), 0);
      EXPECT_GE(static_cast<std::uint64_t>(info.st_blocks) * 512u, size) << "the blocks are taken, not a sparse file";
      const std::optional<PartState> state = parsePartState(readFile(disk.path / (names[i] + ".part.state")));
      ASSERT_TRUE(state);
      EXPECT_EQ(state->missing, (std::vector<ByteRange>{{cut, size}})) << "what reached the disk is recorded";
    }
  }
  {
    SCOPED_TRACE("the third does not fit: one answer, no retry, no .part");
    const std::size_t asked_before = server.requests().size();
    const std::string message = messageOf(run({2}).front());
    EXPECT_NE(message.find(into + "c.mp4.part: " + no_room + ": 需要 (needed) 1.25 MiB, 可用 (free) "), std::string::npos)
        << message;
    EXPECT_EQ(server.requests().size(), asked_before + 1);
    EXPECT_FALSE(fs::exists(disk.path / "c.mp4.part"));
  }
  cutting = false;
  {
    SCOPED_TRACE("resumed with less room free than a whole file: only what is missing counts");
    ASSERT_LT(freeSpace(Folder::output(into)), size);
    const std::size_t sent_before = server.bodyBytesSent();
    for (const std::exception_ptr& failure : run({0, 1})) EXPECT_EQ(messageOf(failure), "");
    for (std::size_t i : {0, 1}) EXPECT_TRUE(readFile(disk.path / names[i]) == bodies[i]) << names[i];
    EXPECT_EQ(server.bodyBytesSent() - sent_before, 2 * (size - cut)) << "the kept bytes are not fetched again";
  }
  {
    SCOPED_TRACE("room made: the one that did not fit comes whole");
    fs::remove(disk.path / "filler");
    EXPECT_EQ(messageOf(run({2}).front()), "");
    EXPECT_TRUE(readFile(disk.path / names[2]) == bodies[2]);
  }
}

// The folder a file is saved into removed under the run: the file ends naming the folder, not a
// state file it could not make.
TEST_F(DownloaderTest, AFolderRemovedMidRunEndsTheFileNamingIt) {
  const std::string body = patterned(16u << 20, 5);
  RawHttpServer server({});
  server.handle("/v", [&](const std::string& head, int) {
    RawResponse r = datedAnswer(body, head);
    r.pieceSize = 64 * 1024;
    r.pause = 10ms;
    return r;
  });
  const fs::path gone = dir_ / "gone";
  fs::create_directories(gone);
  DownloadSettings settings = fixedSettings(1);
  settings.state_every = 50ms;
  TransferLoop loop(1, settings);
  std::thread remover([&] {
    // Once the download is under way (bounded: a minute at most).
    for (int i = 0; i < 6000 && !fs::exists(gone / "v.mp4.part.state"); ++i) std::this_thread::sleep_for(10ms);
    fs::remove_all(gone);
  });
  std::string message;
  try {
    downloadFile(server.url("/v"), Folder::output(gone.string() + "/"), "v.mp4", DownloadContext{loop, settings, reporter_});
  } catch (const std::exception& e) {
    message = e.what();
  }
  remover.join();
  EXPECT_NE(message.find(folderRemovedText(gone.string())), std::string::npos) << message;
  EXPECT_EQ(message.find(kCannotCreateFile), std::string::npos) << message;
}

// The disk filled by someone else while a file is under way: the state that finds no room for a
// new file beside it is written over the old one, so the bytes that reached the disk stay claimed.
TEST_F(DownloaderTest, AStateWithNoRoomLeftKeepsWhatReachedTheDisk) {
  SmallDisk disk(dir_ / "disk", "4m");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string body = patterned(1 << 20, 4);
  const std::size_t cut = 300 * 1024;
  RawHttpServer server({});
  server.handle("/v", [&](const std::string& head, int index) {
    if (index == 0) {
      RawResponse r = datedAnswer(body, head);
      r.cutAfter = cut;
      return r;
    }
    if (index == 1) {
      // The cut bytes are written by now; the disk is filled to its last block.
      std::ofstream filler(disk.path / "filler", std::ios::binary);
      const std::string block(64 * 1024, 'f');
      for (int i = 0; i < 1024 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) filler.flush();
      for (int i = 0; i < 1024 && filler.write("f", 1); ++i) filler.flush();
    }
    return RawResponse{rawHead("503 Busy", "Content-Length: 0\r\n"), ""};
  });
  DownloadSettings settings = fixedSettings(1);
  settings.state_every = std::chrono::hours(1);  // no state between the first and the last
  TransferLoop loop(1, settings);
  EXPECT_THROW(downloadFile(server.url("/v"), disk.path.string() + "/", "v.mp4", DownloadContext{loop, settings, reporter_}),
               std::runtime_error);
  ASSERT_GT(server.requests().size(), 1u);
  const std::optional<PartState> state = parsePartState(readFile(disk.path / "v.mp4.part.state"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->missing, (std::vector<ByteRange>{{cut, body.size()}}));
  EXPECT_TRUE(readFile(disk.path / "v.mp4.part").substr(0, cut) == body.substr(0, cut));
  EXPECT_FALSE(fs::exists(disk.path / "v.mp4.part.state.new"));
}
