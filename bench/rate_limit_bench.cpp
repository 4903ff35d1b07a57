// rate_limit_bench.cpp: --limit-rate's cap over a whole run: the run's average speed against the cap with 1, 5 and 20 connections (and one file split over 20), on a loopback server.
//
//   rate_limit_bench RATE SECONDS     RATE as --limit-rate takes it (e.g. 4M); each case moves about SECONDS of bytes
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "download/file_download.h"
#include "download/one_file_download.h"
#include "download/rate_limit.h"
#include "download/report/line_reporter.h"
#include "download/transfer_loop.h"

namespace fs = std::filesystem;

namespace {

// Says nothing: the bench prints its own figures.
struct Silent : DownloadReporter {
  void fileStarted(FileId, const std::string&, std::optional<std::uint64_t>, std::uint64_t) override {}
  void fileProgress(FileId, std::size_t) override {}
  void fileFinished(FileId) override {}
  void fileSkipped(FileId, const std::string&) override {}
  void fileRetrying(FileId, const std::string&, int, int, const std::string&) override {}
  void fileFailed(FileId, const std::string&) override {}
  void videoFailed(const std::string&) override {}
  void phaseFinished(int, int, const std::string&) override {}
};

// files files of size bytes each at once on a budget of connections slots, under a fresh cap;
// returns the run's average in bytes per second.
double run(const std::string& base, const fs::path& folder, std::uint64_t rate, int connections, int files,
           std::uint64_t size) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  DownloadSettings settings;
  settings.rate = rate;
  Silent reporter;
  settings.connections = connections;
  TransferLoop loop(connections, settings);  // its one cap for the run, as the download phase makes it
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < files; ++i)
    threads.emplace_back([&, i] {
      downloadFile(base + "/" + std::to_string(size), folder.string() + "/", "f" + std::to_string(i),
                   DownloadContext{loop, settings, reporter});
    });
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int i = 0; i < files; ++i)
    if (fs::file_size(folder / ("f" + std::to_string(i))) != size) throw std::runtime_error("a file came short");
  return static_cast<double>(files) * static_cast<double>(size) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: rate_limit_bench RATE SECONDS\n";
    return 2;
  }
  const std::uint64_t rate = parseRate(argv[1]);
  const double seconds = std::stod(argv[2]);
  httplib::Server server;
  // A thread for every connection at once: the library's default of 8 would serve twenty in turns.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // GET /<size>: size bytes, ranges honoured, as media servers do.
  server.Get(R"(/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const std::size_t size = std::stoull(request.matches[1]);
    response.set_content_provider(size, "video/mp4", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, 'x');
      (void)offset;
      return sink.write(block.data(), std::min(length, block.size()));
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  for (int i = 0; i < 200 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const fs::path folder = fs::temp_directory_path() / ("rate-limit-bench-" + std::to_string(port));
  const auto total = static_cast<std::uint64_t>(static_cast<double>(rate) * seconds);

  struct Case {
    const char* what;
    int connections, files;
  };
  const Case cases[] = {{"1 connection, 1 file", 1, 1},
                        {"5 connections, 5 files", 5, 5},
                        {"20 connections, 20 files", 20, 20},
                        {"20 connections, 1 file split", 20, 1}};
  std::printf("cap %s = %llu B/s, about %.0f s per case\n", argv[1], static_cast<unsigned long long>(rate), seconds);
  int status = 0;
  for (const Case& c : cases) {
    const double average = run(base, folder, rate, c.connections, c.files, total / c.files);
    const double ratio = average / static_cast<double>(rate);
    std::printf("%-30s average %.0f B/s  ratio to the cap %.3f  %s\n", c.what, average, ratio,
                ratio >= 0.95 && ratio <= 1.05 ? "within 5 %" : "OUTSIDE 5 %");
    if (ratio < 0.95 || ratio > 1.05) status = 1;
  }
  fs::remove_all(folder);
  server.stop();
  serving.join();
  return status;
}
