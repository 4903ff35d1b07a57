// soak_test.cpp: 2,000 small files and 3 split large ones from a loopback server where a fifth of the
// requests fail (503, a reset inside the body, a stall), downloaded by a process of its own: every
// file whole, none fetched much more than once, its memory and descriptors flat, the run bounded.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "download/range_plan.h"
#include "raw_http_server.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

enum class Fault { none, refused, reset, stall };

// The fault of a file's index-th request: about one request in five, spread over the three kinds
// and never two of a file's requests in a row, so no file runs out of attempts by bad luck alone.
Fault faultOf(std::size_t file, int index) {
  auto draw = [file](int i) {
    std::uint64_t x = (file + 1) * 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(i) + 1) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    return (x ^ (x >> 29)) % 15;
  };
  if (index > 0 && draw(index - 1) < 3) return Fault::none;
  const std::uint64_t d = draw(index);
  return d == 0 ? Fault::refused : d == 1 ? Fault::reset : d == 2 ? Fault::stall : Fault::none;
}

int openDescriptors(pid_t pid) {
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return count;
}

}  // namespace

TEST(SoakTest, ManyFilesFromAFailingServerComeWholeOnceWithFlatMemoryAndDescriptors) {
  constexpr std::size_t kSmall = 2000;
  constexpr std::size_t kLarge = 3;
  std::vector<std::string> bodies;
  for (std::size_t i = 0; i < kLarge; ++i) bodies.push_back(patterned(kSplitThreshold + (2u << 20) + i * 4099, 70 + i));
  for (std::size_t i = 0; i < kSmall; ++i) bodies.push_back(patterned(1024 + (i * 7919) % (24 * 1024), static_cast<unsigned>(i)));

  RawHttpServer server({});
  std::string input;
  const std::string folder = makeTempFolder();
  // Eight workers; a stall ends after a second; 16 connections for the host, so the large files
  // are split however loaded the machine (the adapting is the connection tests' matter).
  input += folder + "/\n8\n1000\n16\n";
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const std::string path = "/f" + std::to_string(i);
    server.handle(path, [&bodies, i](const std::string& head, int index) {
      RawResponse r = datedAnswer(bodies[i], head);
      if (i < kLarge) {
        // The large ones are paced as a server that caps each connection, so they are split.
        r.pieceSize = 64 * 1024;
        r.pause = 5ms;
      }
      switch (faultOf(i, index)) {
        case Fault::none:
          break;
        case Fault::refused:
          r = RawResponse{rawHead("503 Service Unavailable", "Content-Length: 0\r\n"), ""};
          r.keepAlive = true;
          break;
        case Fault::reset:
          r.cutAfter = r.body.size() / 2;
          break;
        case Fault::stall:
          r.stallAfter = r.body.size() / 2;
          break;
      }
      return r;
    });
    input += "v" + std::to_string(i) + ".mp4 " + server.url(path) + "\n";
  }

  WaitingProgram probe = startWaiting(MANY_FILES_PROBE_EXE, folder, folder + "/../probe-" + fs::path(folder).filename().string() + ".out");
  ASSERT_EQ(::write(probe.input, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(probe.input);
  int most_descriptors = 0;
  int status = 0;
  pid_t ended = 0;
  // Bounded: three minutes at most, then the run is stopped and the test fails.
  for (int i = 0; i < 3600 && ended == 0; ++i) {
    most_descriptors = std::max(most_descriptors, openDescriptors(probe.pid));
    ended = ::waitpid(probe.pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(50ms);
  }
  if (ended == 0) {
    ::kill(probe.pid, SIGKILL);
    ::waitpid(probe.pid, &status, 0);
  }
  const std::string out = readFile(folder + "/../probe-" + fs::path(folder).filename().string() + ".out");
fs::remove(folder + "/../probe-" + fs::path(folder).filename().string() + ".out");
  ASSERT_NE(ended, 0) << "the run did not end in three minutes";
  std::string reports;  // all but the retries, which are many and expected
  for (std::size_t at = 0, end; at < out.size() && reports.size() < 4000; at = end + 1) {
    end = std::min(out.find('\n', at), out.size());
    if (out.compare(at, end - at, "") != 0 && out.substr(at, end - at).find("尝试") == std::string::npos)
      reports += out.substr(at, end - at + 1);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << reports;

  int whole = 0;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    const std::string name = folder + "/v" + std::to_string(i) + ".mp4";
    const bool same = fs::exists(name) && readFile(name) == bodies[i];
    EXPECT_TRUE(same);
    whole += same;
    const double fetched = static_cast<double>(server.bodyBytesSentFor("/f" + std::to_string(i))) / bodies[i].size();
    EXPECT_LE(fetched, 1.25) << "fetched " << fetched << " times";
    if (::testing::Test::HasFailure() && i > 20) break;  // the first faults say enough
  }
  EXPECT_EQ(whole, static_cast<int>(bodies.size()));
  for (std::size_t i = 0; i < kLarge; ++i) {
    int ranged = 0;
    for (const std::string& head : server.requests())
      ranged += head.rfind("GET /f" + std::to_string(i) + " ", 0) == 0 && !rangeOf(head).empty();
    EXPECT_GE(ranged, 2) << "large file " << i << " was not split";
  }
  // The probe's own peak, as it read it at its end.
  const std::size_t peak = out.rfind("VmHWM:");
  ASSERT_NE(peak, std::string::npos) << "no peak memory reported";
  EXPECT_LT(std::stol(out.substr(peak + 6)), 32 * 1024) << "peak memory in KiB";
  // Eight workers, their helpers, a file or two open each and the process's own: a leak of one per
  // file would pass this by far.
  EXPECT_LT(most_descriptors, 128);
  fs::remove_all(folder);
}
