// connections_bench.cpp: connections per host against a loopback server that caps each connection's rate and may refuse beyond K transfers at once (503 + Retry-After), coursedl beside aria2c in one run; the server counts transfers and connections.
//
//   connections_bench PER_CONNECTION_MIB ARIA2C     PER_CONNECTION_MIB: the cap of each connection in MiB/s (0: none);
//                                                   ARIA2C: its path, or "-" to leave the peer out
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "bench_util.h"
#include "download/file_download.h"
#include "download/one_file_download.h"
#include "download/report/line_reporter.h"
#include "download/transfer_loop.h"

namespace fs = std::filesystem;

namespace {

// Downloads one fixed set of videos with coursedl's downloader and with aria2c from a server
// inside this process, and reports time, connections, refusals and surplus bytes. For each case
// and side, main resets the counters of MediaServer, runs runCoursedl on threads here or runAria2
// as a child process, and then reads the counters. The reset has to come before each run, because
// the counters only add up. The server and checkFiles both compute contents with byteOf, so
// results are checked without any source files.
constexpr double MiB = 1024.0 * 1024.0;
// The course: 8 uneven videos, 116 MiB.
const std::vector<std::size_t> kVideoMiB = {3, 5, 8, 11, 14, 17, 24, 34};
// The same number as the -j5 in the aria2c command lines, so both sides work on equally many files
// at once.
constexpr int kWorkers = 5;

// The byte at offset of video v: every file differs and every byte can be checked.
char byteOf(std::size_t v, std::size_t offset) { return static_cast<char>((offset * 131 + v * 7 + offset / 4093) & 0xff); }

// Drops progress messages and counts retries. The counter is atomic because the workers of a run
// share one reporter.
struct Silent : DownloadReporter {
  void fileStarted(FileId, const std::string&, std::optional<std::uint64_t>, std::uint64_t) override {}
  void fileProgress(FileId, std::size_t) override {}
  void fileFinished(FileId) override {}
  void fileSkipped(FileId, const std::string&) override {}
  void fileRetrying(FileId, const std::string&, int, int, const std::string&) override { ++retries; }
  void fileFailed(FileId, const std::string&) override {}
  void videoFailed(const std::string&) override {}
  void phaseFinished(int, int, const std::string&) override {}
  std::atomic<int> retries{0};
};

// The media server: ranges honoured, each transfer paced to per_connection bytes a second,
// beyond `accepts` transfers at once a 503 with Retry-After: 1.
struct MediaServer {
  httplib::Server server;
  std::thread serving;
  int port = 0;
  double per_connection = 0;
  // The initial 1048576 means no limit in practice; reset() sets the value for each run.
  std::atomic<int> accepts{1 << 20};
  std::atomic<int> transfers{0};
  std::atomic<int> most_transfers{0};
  std::atomic<int> refused{0};
  // Counts bytes as they are produced, including those sent a second time, so dividing by the size
  // of the course shows how much was fetched more than once.
  std::atomic<std::uint64_t> body_bytes{0};
  std::mutex mutex;
  // Pairs of client address and port. Requests on a kept-alive connection come from the same port
  // and insert the same pair again, so the size of the set counts connections and not requests.
  std::set<std::pair<std::string, int>> connections;

  explicit MediaServer(double rate) : per_connection(rate) {
    // httplib holds a pool thread for as long as a connection is served, so the pool must exceed
    // the most connections a side opens: 5 files * 16 connections = 80 for the largest aria2c
    // setting, below 96. The server takes ownership of the pool.
    server.new_task_queue = [] { return new httplib::ThreadPool(96); };
    server.Get(R"(/v(\d+)\.mp4)", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        connections.insert({request.remote_addr, request.remote_port});
      }
      // Counts itself first and compares its own number afterwards, so two requests arriving
      // together cannot both take the last place. With accepts at 8, the ninth gets 9, takes its
      // count back and is refused.
      const int now = ++transfers;
      if (now > accepts) {
        --transfers;
        ++refused;
        response.status = 503;
        response.set_header("Retry-After", "1");
        return;
      }
      // Raises the maximum without a lock. A failed exchange loads the current value into most, so
      // the loop ends once now is stored or another thread has stored at least as much.
      for (int most = most_transfers; now > most && !most_transfers.compare_exchange_weak(most, now);) {
      }
      const std::size_t v = std::stoul(request.matches[1]);
      const std::size_t size = kVideoMiB[v] * static_cast<std::size_t>(MiB);
      response.set_header("Accept-Ranges", "bytes");
      // As a static file's server: a validator, without which no client may safely split a file.
      response.set_header("Last-Modified", "Mon, 01 Dec 2025 10:00:00 GMT");
      const double start = bench::nowSeconds();
      // The provider below is called once per block and may be copied along with the response, so
      // the count of bytes sent lives in a shared object. It starts at 0 for each response, as
      // does the clock.
      auto sent = std::make_shared<std::uint64_t>(0);
      // Given the full size, httplib works out the ranges itself and passes offsets within the
      // whole file, which byteOf needs. The last lambda runs when the response is over, complete
      // or broken off, and gives back the place taken by ++transfers.
      response.set_content_provider(
          size, "video/mp4",
          [this, v, start, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Small blocks keep the pacing smooth: at 4 MiB/s, one block of 16 KiB is due about
            // every 3.9 ms.
            char block[16 * 1024];
            const std::size_t n = std::min(length, sizeof block);
            for (std::size_t i = 0; i < n; ++i) block[i] = byteOf(v, offset + i);
            if (per_connection > 0) {
              // This connection's cap: no byte before its time.
              const double due = start + static_cast<double>(*sent) / per_connection;
              // The due time follows from the bytes already sent: at 4 MiB/s, the block after the
              // first 2 MiB is due 0.5 s after the start. A transfer that has fallen behind gets a
              // negative wait and sends at once until it is back on schedule.
              const double wait = due - bench::nowSeconds();
              if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
            }
            *sent += n;
            body_bytes += n;
            return sink.write(block, n);
          },
          [this](bool) { --transfers; });
    });
    // Binding happens here and not in the thread, so port is known before url() can be called. The
    // loop below then waits up to 2 s for the server to run.
    port = server.bind_to_any_port("127.0.0.1");
    serving = std::thread([this] { server.listen_after_bind(); });
    for (int i = 0; i < 200 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~MediaServer() {
    // stop() makes the listening call return, which lets the join finish. A thread still joinable
    // at its destruction would end the program.
    server.stop();
    serving.join();
  }
  std::string url(std::size_t v) const { return "http://127.0.0.1:" + std::to_string(port) + "/v" + std::to_string(v) + ".mp4"; }
  // Meant for the time between runs. transfers is left out on purpose: it falls back by itself as
  // responses end, and zeroing it while one is still open would drive it below 0.
  void reset(int limit) {
    accepts = limit;
    most_transfers = 0;
    refused = 0;
    body_bytes = 0;
    std::lock_guard<std::mutex> lock(mutex);
    connections.clear();
  }
};

struct Outcome {
  double seconds = 0;
  bool whole = true;
  int retries = 0;
};

bool checkFiles(const fs::path& folder) {
  for (std::size_t v = 0; v < kVideoMiB.size(); ++v) {
    std::ifstream in(folder / ("v" + std::to_string(v) + ".mp4"), std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing file reads as empty and fails here, since no video has size 0. The comparison
    // after it also catches a piece of the right length written at the wrong offset.
    if (data.size() != kVideoMiB[v] * static_cast<std::size_t>(MiB)) return false;
    for (std::size_t i = 0; i < data.size(); ++i)
      if (data[i] != byteOf(v, i)) return false;
  }
  return true;
}

// The course with coursedl's downloader on kWorkers workers, in this process.
Outcome runCoursedl(const MediaServer& media, const fs::path& folder, int connections) {
  // Starts from an empty folder, so nothing left by the previous side can be taken up or pass the
  // check.
  fs::remove_all(folder);
  fs::create_directories(folder);
  DownloadSettings settings;
  settings.connections = connections;
  Silent reporter;
  TransferLoop loop(kWorkers, settings);
  // Hands out each video index once. A worker stops at its first index past the end, so with 8
  // videos and 5 workers the counter ends at 13.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const double start = bench::nowSeconds();
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&] {
      for (std::size_t v = next++; v < kVideoMiB.size(); v = next++) {
        // An exception leaving a thread function would end the program. It is noted instead, and
        // the worker goes on with the next video.
        try {
          downloadFile(media.url(v), folder.string() + "/", "v" + std::to_string(v) + ".mp4", DownloadContext{loop, settings, reporter});
        } catch (const std::exception& e) {
          std::cerr << e.what() << "\n";
          failed = true;
        }
      }
    });
  // The server's transfers, sampled as the run goes: what the controller made of the host over time.
  std::atomic<bool> done{false};
  std::string timeline;
  std::thread sampler([&] {
    for (int i = 0; !done; ++i) {
      // Wakes every 50 ms to notice done quickly, but records only each fifth time, hence the 0.25
      // s.
      if (i % 5 == 0) timeline += std::to_string(media.transfers.load()) + " ";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  for (auto& t : workers) t.join();
  done = true;
  // timeline is a plain string without a lock, so it may be read only after the sampler has ended.
  sampler.join();
  if (std::getenv("COURSEDL_BENCH_TIMELINE")) std::printf("    transfers every 0.25 s: %s\n", timeline.c_str());
  // Initializers in braces are evaluated from left to right, so the clock is read before
  // checkFiles reads 116 MiB back. Moving the check ahead would add it to the measured time.
  Outcome outcome{bench::nowSeconds() - start, !failed && checkFiles(folder), reporter.retries};
  return outcome;
}

Outcome runAria2(const std::string& aria2c, const MediaServer& media, const fs::path& folder,
                 const std::vector<std::string>& options) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path list = folder / "list.txt";
  {
    // An indented line in aria2c's input file is an option for the address above it. The inner
    // block closes the file, so its contents are written out before aria2c starts.
    std::ofstream out(list);
    for (std::size_t v = 0; v < kVideoMiB.size(); ++v) out << media.url(v) << "\n  out=v" << v << ".mp4\n";
  }
  // aria2c tries again after a 503 only when --retry-wait is above 0, so the capped case depends
  // on this option.
  std::vector<std::string> argv = {aria2c, "-q", "--allow-overwrite=true", "--file-allocation=none",
                                   "--max-tries=5", "--retry-wait=1", "-d", folder.string(), "-i", list.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  Outcome outcome;
  try {
    outcome.seconds = bench::runTogether({argv}, false).wall;
    outcome.whole = checkFiles(folder);
  } catch (const std::exception&) {
    // seconds stays 0 here, so main prints 0.00 s for this side.
    outcome.whole = false;  // aria2c gave up on a file
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: connections_bench PER_CONNECTION_MIB ARIA2C\n";
    return 2;
  }
  const double per_connection = std::stod(argv[1]) * MiB;
  const std::string aria2c = argv[2];
  MediaServer media(per_connection);
  const fs::path folder = fs::temp_directory_path() / ("connections-bench-" + std::to_string(media.port));
  // The sum is 116 MiB, kept in bytes because both the speed and the surplus are computed from it.
  double total = 0;
  for (std::size_t s : kVideoMiB) total += static_cast<double>(s) * MiB;

  struct Case {
    std::string what;
    int accepts;     // transfers at once before a 503
    int line_of;     // the line: this many capped connections; 0 for none
  };
  std::vector<Case> cases;
  // Without a cap there is no line to compare with, and per_connection would be a divisor of 0;
  // line_of = 0 leaves that part out.
  if (per_connection > 0)
    cases = {{"capped per connection", 1 << 20, 5}, {"capped, at most 8 at once", 8, 8}};
  else
    cases = {{"uncapped", 1 << 20, 0}};
  struct Side {
    std::string what;
    int connections;  // coursedl's --connections; -1: aria2c
    std::vector<std::string> options;
  };
  std::vector<Side> sides = {{"coursedl auto", 0, {}}, {"coursedl --connections 5", 5, {}}};
  if (aria2c != "-") {
    sides.push_back({"aria2c -j5 -x1", -1, {"-j5", "-x1"}});
    sides.push_back({"aria2c -j5 -x5 -s5 -k1M", -1, {"-j5", "-x5", "-s5", "-k1M"}});
    sides.push_back({"aria2c -j5 -x16 -s16 -k1M", -1, {"-j5", "-x16", "-s16", "-k1M"}});
  }
  std::printf("%zu videos, %.0f MiB, %d workers; each connection capped at %s\n", kVideoMiB.size(), total / MiB,
              kWorkers, per_connection > 0 ? (bench::fixed(per_connection / MiB, 1) + " MiB/s").c_str() : "nothing");
  for (const Case& c : cases) {
    std::printf("== %s\n", c.what.c_str());
    double auto_seconds = 0, best_aria2 = 0;
    for (const Side& side : sides) {
      media.reset(c.accepts);
      const Outcome o = side.connections >= 0 ? runCoursedl(media, folder, side.connections)
                                              : runAria2(aria2c, media, folder, side.options);
      std::string line = "  " + side.what + ": ";
      if (!o.whole) {
        // Skips the assignments at the end of the loop, so a failed side leaves its time at 0 and
        // the ratio line is not printed.
        std::printf("%sgave up or files not whole (%.2f s)\n", line.c_str(), o.seconds);
        continue;
      }
      line += bench::fixed(o.seconds) + " s";
      // Speed reached as a share of what line_of connections could carry: 116 MiB in 7.25 s is 16
      // MiB/s, and against 5 * 4 = 20 MiB/s that prints 0.80.
      if (c.line_of > 0)
        line += ", " + bench::fixed(total / o.seconds / (c.line_of * per_connection)) + " of the " +
                std::to_string(c.line_of) + "-connection line";
      std::size_t connections;
      {
        // The set may be touched by server threads, so it is read under the same lock the handler
        // uses; the other counters are atomic.
        std::lock_guard<std::mutex> lock(media.mutex);
        connections = media.connections.size();
      }
      line += "; server: " + std::to_string(media.most_transfers.load()) + " transfers at most, " +
              std::to_string(connections) + " connections, " + std::to_string(media.refused.load()) + " refused, " +
              bench::fixed(static_cast<double>(media.body_bytes.load()) / total, 3) + "x the bytes";
      // Only the reporter of coursedl counts retries; for aria2c the field keeps its 0 and is not
      // shown.
      if (side.connections >= 0) line += ", " + std::to_string(o.retries) + " retries";
      std::printf("%s\n", line.c_str());
      if (side.connections == 0) auto_seconds = o.seconds;
      // The side is recognised by its label, so renaming it would silence the ratio below.
      if (side.what.find("-x16") != std::string::npos) best_aria2 = o.seconds;
    }
    if (auto_seconds > 0 && best_aria2 > 0)
      std::printf("  ratio coursedl auto / aria2c -x16: %s\n", bench::fixed(auto_seconds / best_aria2).c_str());
    std::fflush(stdout);
  }
  fs::remove_all(folder);
  return 0;
}
