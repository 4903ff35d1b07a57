// episodes.cpp: turns the episode choice into jobs and runs them on a worker pool.
#include "episodes.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "connection_budget.h"
#include "console.h"
#include "course_page.h"
#include "quality.h"
#include "text.h"
#include "video_files.h"

namespace {

// The folder for a course's files, created unless it exists; "<name>/".
std::string prepareCourseFolder(const std::string& course_name) {
  const std::string folder = courseFolderName(course_name);
  std::error_code error;
  auto status = std::filesystem::status(folder, error);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_directory(status))
      throw std::runtime_error("已存在同名文件，不是文件夹，无法保存课程 (exists but is not a folder): " + folder);
  } else {
    std::filesystem::create_directory(folder);
  }
  return folder + "/";
}

// The single video the page shows: its position is found by matching the player's
// address against every offered quality's list.
void downloadCurrentVideo(Driver& driver, const std::string& quality, const std::string& orign,
                          ConnectionBudget& budget) {
  std::size_t index = 0;
  bool matched = false;
  for (const std::string& code : getVideoQualities(driver, "").codes) {
    std::vector<VideoEntry> list = getAllVideos(driver, code, true, orign);
    for (std::size_t i = 0; i < list.size() && !matched; ++i) {
      // Read afresh each time: the player may switch its source while we look.
      if (list[i].url && *list[i].url == getPageUrl(driver)) {
        index = i;
        matched = true;
      }
    }
    if (matched) break;
  }
  std::vector<VideoEntry> list = getAllVideos(driver, quality, true, orign);
  if (list.empty()) throw std::runtime_error("页面的视频列表是空的 (the page lists no video)");
  downloadVideo(list[index], "", quality, budget);
}

}  // namespace

bool EpisodeSelection::contains(long long episode) const {
  return std::any_of(ranges.begin(), ranges.end(),
                     [episode](const auto& r) { return r.first <= episode && episode <= r.second; });
}

EpisodeSelection parseEpisodes(const std::string& parts) {
  EpisodeSelection selection;
  for (const std::string& part : splitAll(parts, ",")) {
    std::vector<std::string> pieces = splitAll(part, "-");
    long long first = parseWholeNumber(pieces[0]);
    long long last = pieces.size() == 2 ? parseWholeNumber(pieces[1]) : first;
    selection.ranges.emplace_back(first, last);
  }
  return selection;
}

void downloadVideos(Driver& driver, const std::string& episode, const std::string& quality,
                    const std::string& orign, long long max_worker) {
  if (max_worker < 1)
    throw std::runtime_error("同时下载数至少为 1 (worker count must be at least 1): " + std::to_string(max_worker));
  const bool current = episode == "origin";
  const std::string path = current ? "" : prepareCourseFolder(getCourseName(driver));
  printLine("[若下载速度太快，可能会看不到下载信息]");

  // The worker count is also the most media connections open at once.
  ConnectionBudget budget(static_cast<int>(std::min<long long>(max_worker, 4096)));
  if (current) {
    downloadCurrentVideo(driver, quality, orign, budget);
    printLine("已成功下载全部视频及字幕");
    return;
  }

  // Every page read happens here, before the first job: jobs never touch the browser.
  std::vector<VideoEntry> list = getAllVideos(driver, quality, false, orign);
  const std::string parts = episode == "all" ? "1-" + std::to_string(getVideoLength(driver)) : episode;
  const EpisodeSelection selection = parseEpisodes(parts);
  std::vector<VideoEntry> jobs;
  for (std::size_t p = 1; p <= list.size(); ++p)
    if (selection.contains(static_cast<long long>(p))) jobs.push_back(list[p - 1]);

  std::atomic<int> failed{0};
  if (!jobs.empty()) {
    // No more threads than jobs: extra workers would only sit idle.
    asio::thread_pool pool(static_cast<std::size_t>(std::min<long long>(max_worker, jobs.size())));
    budget.announceJobs(static_cast<int>(jobs.size()));
    for (const VideoEntry& job : jobs) {
      asio::post(pool, [&failed, &path, &quality, &budget, job] {
        try {
          downloadVideo(job, path, quality, budget);
        } catch (const std::exception& e) {
          printLine(std::string("下载失败: ") + e.what());
          ++failed;
        } catch (...) {
          printLine("下载失败: " + job.name);
          ++failed;
        }
      });
    }
    pool.join();
  }
  if (failed > 0) {
    const std::string summary = std::to_string(failed.load()) + " 个视频下载失败，共 " + std::to_string(jobs.size()) + " 个";
    printLine(summary);
    throw std::runtime_error(summary + " (" + std::to_string(failed.load()) + " of " + std::to_string(jobs.size()) +
                             " videos failed)");
  }
  printLine("已成功下载全部视频及字幕");
}
