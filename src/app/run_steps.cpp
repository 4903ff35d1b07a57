// run_steps.cpp: the video page, the course's opening lines and the download phase.
#include "app/run_steps.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "site/course_page.h"
#include "site/playlist.h"
#include "app/reading_progress.h"
#include "common/text.h"
#include "site/file_names.h"
#include "common/messages.h"
#include "platform/folder_lock.h"

namespace {

// The video page a recognised link leads to; a course list is opened to find its first entry.
std::string videoPageFor(Driver& driver, LinkKind kind, const std::string& link) {
  switch (kind) {
    case LinkKind::VideoPage:
      return link;
    case LinkKind::CourseIntro:
      return firstVideoPageLink(driver, courseListLinkFor(link));
    case LinkKind::OldCourseList:
      return firstVideoPageLink(driver, link);
    case LinkKind::Unrecognised:
      break;
  }
  throw std::logic_error("no video page for an unrecognised link");
}

// The entry the page plays, from the list read for the chosen quality.
VideoEntry currentPageEntry(Driver& driver, Console& console, const QualityChoice& choice) {
  ReadingProgress progress(console);
  const std::optional<std::size_t> playing =
      findPlayingEntry(driver, detectQualities(driver).offered, choice.fields, progress.told());
  const std::vector<VideoEntry> list =
      readAllEntries(driver, choice.quality, EpisodePrefix::None, choice.fields, progress.told());
  if (list.empty()) throw std::runtime_error(bilingual("页面的视频列表是空的", "the page lists no video"));
  const std::size_t index = playing.value_or(0);
  // The list was read again: a page that changed it meanwhile must not send us past its end.
  if (index >= list.size())
    throw std::runtime_error(bilingual("页面的视频列表在读取期间变了", "the page's list changed while it was read") + ": entry " +
                             std::to_string(index + 1) + " of " + std::to_string(list.size()));
  return list[index];
}

}  // namespace

EpisodeDefault episodeDefaultFor(LinkKind kind) {
  if (kind == LinkKind::VideoPage) return {"当前页面", "origin"};
  return {"下载全部", "all"};
}

void showVideoPage(Driver& driver, LinkKind kind, const std::string& link) {
  driver.navigate(videoPageFor(driver, kind, link));
  driver.setImplicitWait(3);
}

void printCourseLines(Driver& driver, Console& console, long long count) {
  // Shown as it will be saved: a name must not steer the terminal.
  console.printLine("课程: " + withoutControlCharacters(courseName(driver)));
  console.printLine("检测到一共有" + std::to_string(count) + "集");
}

void downloadChosenVideos(Driver& driver, Console& console, const DownloadChoice& choice, const Folder& output,
                          const DownloadStage& run_stage) {
  // The media requests send what the page's own did: its address as Referer, the browser's user
  // agent unless the user named one.
  DownloadStage downloads = run_stage;
  downloads.settings.referer = driver.pageAddress();
  if (downloads.settings.user_agent.empty()) downloads.settings.user_agent = driver.userAgent();
  const long long workers = choice.workers.get();
  // An episode reply that cannot be read is no current page: it fails below, after the folder.
  const bool current_page = choice.episodes.value && choice.episodes.value->kind == EpisodeChoice::Kind::CurrentPage;
  std::optional<Folder> course;
  const std::string course_name = current_page ? "" : courseName(driver);
  if (!current_page) course.emplace(openCourseFolder(course_name, output));
  const Folder& folder = current_page ? output : *course;
  // One run at a time saves into a folder: a second one on the same files stops here, not late
  // over a .part the first one holds.
  const FolderLock lock(folder);
  console.printLine("[若下载速度太快，可能会看不到下载信息]");

  if (current_page) {
    runDownloadJobs({currentPageEntry(driver, console, choice.quality)}, folder, choice.quality.quality, workers, downloads,
                    JobThreads::this_thread);
    return;
  }

  // Every page read happens here, before the first job: jobs never touch the browser.
  std::vector<VideoEntry> list;
  {
    ReadingProgress progress(console);
    list = readAllEntries(driver, choice.quality.quality, EpisodePrefix::Numbered, choice.quality.fields, progress.told());
  }
  const EpisodeChoice& episodes = choice.episodes.get();
  const std::vector<VideoEntry> jobs = chooseJobs(episodes, list);
  // A choice that names no episode of the course would otherwise end as a success with nothing saved.
  if (jobs.empty() && !list.empty()) throw noEpisodeChosen(episodes, list.size());
  // Some chosen, some past the end: the run goes on, and says what it leaves out.
  if (const std::string past = episodesPastTheEnd(episodes, list.size()); !past.empty()) console.printLine(past);
  const Quality quality = choice.quality.quality;
  // The playlist lists what the folder holds, so it is written after failed downloads too.
  try {
    runDownloadJobs(jobs, folder, quality, workers, downloads);
  } catch (const ReportedFailure&) {
    if (downloads.playlist) writeCoursePlaylist(list, quality, course_name, folder);
    throw;
  }
  if (downloads.playlist) writeCoursePlaylist(list, quality, course_name, folder);
}
