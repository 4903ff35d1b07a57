// session.cpp: the console dialogue of one run, in its fixed order of stages.
#include "session.h"

#include <string>

#include "build_settings.h"
#include "connection_budget.h"
#include "course_page.h"
#include "episodes.h"
#include "links.h"
#include "quality.h"
#include "text.h"
#include "video_files.h"

namespace {

void printBanner(Console& console) {
  const std::string site = "http://" + siteHost();
  console.printLine("软件介绍：");
  console.printLine("软件支持多线程，可分别下载视频及字幕，可选择画质(倘若原视频有)。支持分集下载");
  console.printLine("");
  console.printLine("链接范例：");
  console.printLine("可输入课程链接下载，范例：");
  console.printLine(site + "/newview/movie/courseintro?newurl=%2Fspecial%2Fcuvocw%2Fputaojiuwenhua.html&1447983787771");
  console.printLine("可输入旧版课程链接，范例：" + site + "/special/sp/singlevariablecalculus.html");
  console.printLine("可输入视频页面下载，范例：" + site + "/newview/movie/free?pid=MF750DHJV&mid=MF751IN70");
  console.printLine("");
}

// Only the exact answer "1" keeps subtitles apart; anything else takes the merged video.
enum class VideoFormat { SeparateSubtitles, MergedSubtitles };

VideoFormat parseFormat(const std::string& answer) {
  return answer == "1" ? VideoFormat::SeparateSubtitles : VideoFormat::MergedSubtitles;
}

struct EpisodeDefault {
  std::string label;   // shown in the prompt
  std::string answer;  // taken for an empty answer
};

// The entry the page plays, from the list read for the chosen quality.
VideoEntry currentPageEntry(Driver& driver, const QualityChoice& choice) {
  const std::optional<std::size_t> playing =
      findPlayingEntry(driver, detectQualities(driver, "").offered, choice.field_suffix);
  const std::vector<VideoEntry> list =
      readAllEntries(driver, choice.quality, EpisodePrefix::None, choice.field_suffix);
  if (list.empty()) throw std::runtime_error("页面的视频列表是空的 (the page lists no video)");
  const std::size_t index = playing.value_or(0);
  // The list was read again: a page that changed it meanwhile must not send us past its end.
  if (index >= list.size())
    throw std::runtime_error("页面的视频列表在读取期间变了 (the page's list changed while it was read): entry " +
                             std::to_string(index + 1) + " of " + std::to_string(list.size()));
  return list[index];
}

// The download phase: the course folder, the notice, then the current page's video on this
// thread or the chosen episodes on the worker pool.
void downloadStage(Driver& driver, Console& console, const ParsedAnswer<EpisodeChoice>& episodes,
                   const QualityChoice& quality, const ParsedAnswer<long long>& max_worker,
                   const VideoFetcher& fetch_video) {
  const long long workers = max_worker.get();
  checkWorkerCount(workers);
  const bool current = episodes.value && episodes.value->kind == EpisodeChoice::Kind::CurrentPage;
  const std::string folder = current ? "" : prepareCourseFolder(courseName(driver));
  console.printLine("[若下载速度太快，可能会看不到下载信息]");

  if (current) {
    ConnectionBudget connections(connectionBudgetSize(workers));
    fetch_video(currentPageEntry(driver, quality), "", quality.quality, connections);
    console.printLine(kAllDownloaded);
    return;
  }

  // Every page read happens here, before the first job: jobs never touch the browser.
  const std::vector<VideoEntry> list =
      readAllEntries(driver, quality.quality, EpisodePrefix::Numbered, quality.field_suffix);
  const EpisodeChoice& choice = episodes.get();
  const std::vector<VideoEntry> jobs = chooseJobs(choice, list);
  // A choice that names no episode of the course would otherwise end as a success with nothing saved.
  if (jobs.empty() && !list.empty())
    throw std::runtime_error("所选的集数不在课程中：\"" + choice.answer + "\"，课程共 " + std::to_string(list.size()) +
                             " 集 (no episode of the " + std::to_string(list.size()) + " matches the choice)");
  runDownloadJobs(jobs, folder, quality.quality, workers, fetch_video,
                  [&console](const std::string& line) { console.printLine(line); });
}

}  // namespace

void runSession(Console& console, const BrowserFactory& start_browser, const VideoFetcher& fetch_video) {
  printBanner(console);
  const std::string input_url = console.readAnswer("请输入公开课视频链接或课程列表：");
  console.printLine("[按Enter自动选择默认]");
  const ParsedAnswer<long long> max_worker =
      parseAnswer<long long>(inputDefault(console, "最多同时多少个视频一起下载(默认:5):", "5"), parseWholeNumber);
  const VideoFormat format = parseFormat(inputDefault(
      console, "请选择影片格式 1.字幕与影片分开(某些影片不能分开字幕) 2.获取已合成字幕影片(只有标清) (默认:1):", "1"));

  const LinkFields fields = takeLinkFields(input_url);
  // Owned here so that every way out, failures included, ends the browser.
  std::unique_ptr<Driver> driver = start_browser();

  std::string video_page;
  EpisodeDefault episode_default;
  switch (classifyLink(fields)) {
    case LinkKind::VideoPage:
      video_page = input_url;
      episode_default = {"当前页面", "origin"};
      break;
    case LinkKind::CourseIntro:
      video_page = firstVideoPageLink(*driver, courseListLinkFor(input_url));
      episode_default = {"下载全部", "all"};
      break;
    case LinkKind::OldCourseList:
      video_page = firstVideoPageLink(*driver, input_url);
      episode_default = {"下载全部", "all"};
      break;
    case LinkKind::Unrecognised:
      console.printLine("无法识别链接网页，无法下载");
      driver->quit();
      console.pause();
      return;
  }

  driver->navigate(video_page);
  driver->setImplicitWait(3);
  console.printLine("");

  const long long count = entryCount(*driver);
  std::string episode_answer = "origin";
  if (count != 1) {
    // Shown as it will be saved: a name must not steer the terminal.
    console.printLine("课程: " + withoutControlCharacters(courseName(*driver)));
    console.printLine("检测到一共有" + std::to_string(count) + "集");
    console.printLine("[支持分段下载，用逗号隔开，范例：1,3-9,12-15]");
    episode_answer = inputDefault(console, "下载第几集？(全部下载填all,当前页面填origin) (默认:" + episode_default.label + "):",
                                  episode_default.answer);
  }
  const ParsedAnswer<EpisodeChoice> episodes = parseAnswer<EpisodeChoice>(episode_answer, parseEpisodeChoice);

  QualityChoice quality{Quality::Share, ""};
  if (format == VideoFormat::SeparateSubtitles) quality = chooseQuality(*driver, console);

  // The download phase: however it ends, the browser is quit and the console pauses.
  try {
    downloadStage(*driver, console, episodes, quality, max_worker, fetch_video);
  } catch (...) {
    driver->quit();
    console.pause();
    throw;
  }
  driver->quit();
  console.pause();
}
