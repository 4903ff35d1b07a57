// run_steps.cpp: the video page, the course's opening lines and the download phase.
#include "app/run_steps.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/reading_progress.h"
#include "common/utf8_path.h"
#include "common/messages.h"
#include "common/text.h"
#include "platform/folder_lock.h"
#include "site/course_site.h"
#include "site/file_names.h"
#include "site/playlist.h"

namespace {

// The folder's whole path in the OS's own form, for the line that says where the files are.
std::string shownPath(const Folder& folder) {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  if (error) return folder.shown().empty() ? "." : folder.shown();
  std::filesystem::path path = (here / pathFromUtf8(folder.shown())).lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // no separator at the end
  return utf8FromPath(path.make_preferred());
}

}  // namespace

EpisodeDefault episodeDefaultFor(LinkKind kind) {
  if (kind == LinkKind::VideoPage) return {"当前页面", "origin"};
  return {"下载全部", "all"};
}

void printCourseLines(Driver& driver, Console& console, long long count) {
  // Shown as it will be saved: a name must not steer the terminal.
  console.printLine("课程: " + withoutControlCharacters(courseSite().courseName(driver)));
  console.printLine("检测到一共有" + std::to_string(count) + "集");
}

void downloadChosenVideos(Driver& driver, Console& console, const DownloadChoice& choice, const Folder& output,
                          const CourseDownloads& downloads) {
  // The media requests send what the page's own did: its address as Referer, the browser's user
  // agent (as its windowed self) unless the user named one.
  DownloadStage stage = downloads.stage;
  stage.settings.referer = driver.pageAddress();
  if (stage.settings.user_agent.empty()) stage.settings.user_agent = withoutHeadless(driver.userAgent());
  const CourseSite& site = courseSite();
  const long long workers = choice.workers.get();
  // An episode reply that cannot be read is no current page: it fails below, after the folder.
  const bool current_page = choice.episodes.value && choice.episodes.value->kind == EpisodeChoice::Kind::CurrentPage;
  std::optional<Folder> course;
  const std::string course_name = current_page ? "" : site.courseName(driver);
  if (!current_page) course.emplace(openCourseFolder(course_name, output));
  const Folder& folder = current_page ? output : *course;
  // One run at a time saves into a folder: a second one on the same files stops here, not late
  // over a .part the first one holds.
  const FolderLock lock(folder);
  stage.folder = shownPath(folder);
  console.printLine("[若下载速度太快，可能会看不到下载信息]");
  const Quality quality = choice.quality.quality;

  if (current_page) {
    VideoEntry playing;
    {
      ReadingProgress progress(console);
      playing = site.playingEntry(driver, choice.quality, progress.told());
    }
    runDownloadJobs(videoJobs({playing}, folder, quality, downloads.fetch), workers, stage, JobThreads::this_thread);
    return;
  }

  // Every page read happens here, before the first job: jobs never touch the browser.
  std::vector<VideoEntry> list;
  {
    ReadingProgress progress(console);
    list = site.entries(driver, choice.quality, EpisodePrefix::Numbered, progress.told());
  }
  const EpisodeChoice& episodes = choice.episodes.get();
  const std::vector<VideoEntry> chosen = chooseJobs(episodes, list);
  // A choice that names no episode of the course would otherwise end as a success with nothing saved.
  if (chosen.empty() && !list.empty()) throw noEpisodeChosen(episodes, list.size());
  // Some chosen, some past the end: the run goes on, and says what it leaves out.
  if (const std::string past = episodesPastTheEnd(episodes, list.size()); !past.empty()) console.printLine(past);
  // The playlist lists what the folder holds, so it is written after failed downloads too, and
  // before the closing line: a playlist that cannot be written is no success.
  if (downloads.playlist)
    stage.before_closing = [&list, quality, &course_name, &folder] { writeCoursePlaylist(list, quality, course_name, folder); };
  runDownloadJobs(videoJobs(chosen, folder, quality, downloads.fetch), workers, stage);
}
