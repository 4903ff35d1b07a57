// fake_downloads.h: stand-ins for the download layer in in-process tests: one fake video fetcher, recorded lines, and a reporter that records every event.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/video_download.h"
#include "download/download_phase.h"
#include "download/report/line_reporter.h"
#include "platform/folder.h"

// Records each video it is asked for as "<folder><name> <code>", how many ran at once and on which
// threads; the names in `failing` throw "<folder><name>: HTTP 404" after their turn.
struct FakeFetcher {
  std::set<std::string> failing;
  std::chrono::milliseconds hold{0};  // how long each one takes
  std::mutex mutex;
  std::vector<std::string> fetched;  // in the order they ended
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};

  VideoFetcher fetcher() {
    return [this](const VideoEntry& video, const Folder& folder, Quality quality, const DownloadContext&) {
      return jobDoneAtEnd([this, name = video.name, shown = folder.shown(), quality] {
        const int now = ++running;
        for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(hold);
        {
          std::lock_guard<std::mutex> guard(mutex);
          fetched.push_back(shown + name + " " + qualityCode(quality));
          threads.insert(std::this_thread::get_id());
        }
        --running;
        if (failing.count(name)) throw std::runtime_error(shown + name + ": HTTP 404");
      });
    };
  }

  // What was fetched, sorted: workers end their jobs in any order.
  std::vector<std::string> sorted() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::string> all = fetched;
    std::sort(all.begin(), all.end());
    return all;
  }
};

// Whole lines from any thread, in the order they came.
struct RecordedLines {
  std::mutex mutex;
  std::vector<std::string> lines;

  LineSink sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(mutex);
      lines.push_back(line);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> guard(mutex);
    return lines;
  }
  // What the console would have shown, one line each.
  std::string text() {
    std::string shown;
    for (const std::string& line : all()) shown += line + "\n";
    return shown;
  }
};

// Every event as one line of text ("started NAME TOTAL HAVE", "skipped NAME", "retrying NAME
// 2/5: REASON", "finished", "failed: REASON"; progress as a byte count per file).
class RecordingReporter : public DownloadReporter {
 public:
  void fileStarted(FileId file, const std::string& name, std::optional<std::uint64_t> total,
                   std::uint64_t have) override {
    add("started " + name + " " + (total ? std::to_string(*total) : "?") + " " + std::to_string(have));
    std::lock_guard<std::mutex> guard(mutex_);
    bytes_[file] = have;
    names_[file] = name;
  }
  void fileProgress(FileId file, std::size_t bytes) override {
    std::lock_guard<std::mutex> guard(mutex_);
    bytes_[file] += bytes;
  }
  void fileFinished(FileId) override { add("finished"); }
  void fileSkipped(FileId, const std::string& name) override { add("skipped " + name); }
  void fileKept(FileId, const std::string& name) override { add("kept " + name); }
  void fileRetrying(FileId, const std::string& name, int attempt, int max_attempts, const std::string& reason) override {
    add("retrying " + name + " " + std::to_string(attempt) + "/" + std::to_string(max_attempts) + ": " + reason);
  }
  void fileFailed(FileId, const std::string& reason) override { add("failed: " + reason); }
  void videoFailed(const std::string& reason) override { add("video failed: " + reason); }
  void phaseFinished(int failed, int total, const std::string&) override {
    add("phase " + std::to_string(failed) + "/" + std::to_string(total));
  }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  // The bytes a file held at its last start plus those reported since, by name.
  std::uint64_t bytesOf(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [file, n] : names_)
      if (n == name) return bytes_[file];
    return 0;
  }

 private:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(event);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::map<FileId, std::uint64_t> bytes_;
  std::map<FileId, std::string> names_;
};
