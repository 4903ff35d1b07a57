// session.cpp: the dialogue in its fixed order of stages, and the run of links that shares its stages after the questions.
#include "session.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "build_settings.h"
#include "course_listing.h"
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
VideoFormat parseFormat(const std::string& answer) {
  return answer == "1" ? VideoFormat::SeparateSubtitles : VideoFormat::MergedSubtitles;
}

struct EpisodeDefault {
  std::string label;   // shown in the prompt
  std::string answer;  // taken for an empty answer
};

EpisodeDefault episodeDefaultFor(LinkKind kind) {
  if (kind == LinkKind::VideoPage) return {"当前页面", "origin"};
  return {"下载全部", "all"};
}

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

// From here on every page query reads the video page.
void showVideoPage(Driver& driver, const std::string& video_page) {
  driver.navigate(video_page);
  driver.setImplicitWait(3);
}

// What opens a course of other than one entry: its name and its count.
void printCourseLines(Driver& driver, Console& console, long long count) {
  // Shown as it will be saved: a name must not steer the terminal.
  console.printLine("课程: " + withoutControlCharacters(courseName(driver)));
  console.printLine("检测到一共有" + std::to_string(count) + "集");
}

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
// thread or the chosen episodes on the worker pool. output is the folder the run saves into.
void downloadStage(Driver& driver, Console& console, const ParsedAnswer<EpisodeChoice>& episodes,
                   const QualityChoice& quality, const ParsedAnswer<long long>& max_worker, const Folder& output,
                   const DownloadStage& downloads) {
  const long long workers = max_worker.get();
  checkWorkerCount(workers);
  const bool current = episodes.value && episodes.value->kind == EpisodeChoice::Kind::CurrentPage;
  std::optional<Folder> course;
  if (!current) course.emplace(openCourseFolder(courseName(driver), output));
  const Folder& folder = current ? output : *course;
  console.printLine("[若下载速度太快，可能会看不到下载信息]");

  if (current) {
    runDownloadJobs({currentPageEntry(driver, quality)}, folder, quality.quality, workers, downloads,
                    JobThreads::this_thread);
    return;
  }

  // Every page read happens here, before the first job: jobs never touch the browser.
  const std::vector<VideoEntry> list =
      readAllEntries(driver, quality.quality, EpisodePrefix::Numbered, quality.field_suffix);
  const EpisodeChoice& choice = episodes.get();
  const std::vector<VideoEntry> jobs = chooseJobs(choice, list);
  // A choice that names no episode of the course would otherwise end as a success with nothing saved.
  if (jobs.empty() && !list.empty()) throw noEpisodeChosen(choice, list.size());
  runDownloadJobs(jobs, folder, quality.quality, workers, downloads);
}

// Opens the video page of a link of a run without questions in the browser the run shares,
// which starts here for the first link that needs it; throws for an unrecognised link.
LinkKind openLink(const std::string& link, const std::function<Driver&()>& browser) {
  const LinkKind kind = classifyLink(takeLinkFields(link));
  if (kind == LinkKind::Unrecognised)
    throw std::runtime_error("无法识别链接网页，无法下载 (the link's page is not recognised)");
  Driver& driver = browser();
  showVideoPage(driver, videoPageFor(driver, kind, link));
  return kind;
}

// The episodes a run without questions takes: the option, or the default of the link's kind.
EpisodeChoice optionEpisodes(const CommandLineOptions& options, LinkKind kind) {
  return options.episodes ? *options.episodes : parseEpisodeChoice(episodeDefaultFor(kind).answer);
}

// One link of a run without questions; throws when it fails.
void downloadLink(const std::string& link, const CommandLineOptions& options, std::optional<Folder>& output,
                  Console& console, const std::function<Driver&()>& browser, const DownloadStage& downloads) {
  const LinkKind kind = openLink(link, browser);
  Driver& driver = browser();
  console.printLine("");

  const long long count = entryCount(driver);
  EpisodeChoice episodes = parseEpisodeChoice("origin");
  if (count != 1) {
    printCourseLines(driver, console, count);
    episodes = optionEpisodes(options, kind);
  }
  QualityChoice quality{Quality::Share, ""};
  if (options.format == VideoFormat::SeparateSubtitles) quality = pickQuality(driver, options.quality);

  if (!output) output = Folder::output(options.output_folder);
  downloadStage(driver, console, {episodes, {}}, quality, {options.workers, {}}, *output, downloads);
}

// What one link of a run without questions holds, printed without downloading; a text listing
// after another is set apart by an empty line, a JSON document is one line.
void listLink(const std::string& link, const CommandLineOptions& options, Console& console,
              const std::function<Driver&()>& browser, bool& printed_before) {
  const LinkKind kind = openLink(link, browser);
  const CourseListing listing = readCourseListing(browser(), link, optionEpisodes(options, kind));
  if (options.action == LinkAction::ListJson) {
    console.printLine(listingJson(listing));
    return;
  }
  if (printed_before) console.printLine("");
  for (const std::string& line : listingLines(listing)) console.printLine(line);
  printed_before = true;
}

}  // namespace

void runSession(Console& console, const BrowserFactory& start_browser, const DownloadStage& downloads) {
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

  const LinkKind kind = classifyLink(fields);
  if (kind == LinkKind::Unrecognised) {
    console.printLine("无法识别链接网页，无法下载");
    driver->quit();
    console.pause();
    return;
  }
  const EpisodeDefault episode_default = episodeDefaultFor(kind);
  showVideoPage(*driver, videoPageFor(*driver, kind, input_url));
  console.printLine("");

  const long long count = entryCount(*driver);
  std::string episode_answer = "origin";
  if (count != 1) {
    printCourseLines(*driver, console, count);
    console.printLine("[支持分段下载，用逗号隔开，范例：1,3-9,12-15]");
    episode_answer = inputDefault(console, "下载第几集？(全部下载填all,当前页面填origin) (默认:" + episode_default.label + "):",
                                  episode_default.answer);
  }
  const ParsedAnswer<EpisodeChoice> episodes = parseAnswer<EpisodeChoice>(episode_answer, parseEpisodeChoice);

  QualityChoice quality{Quality::Share, ""};
  if (format == VideoFormat::SeparateSubtitles) quality = chooseQuality(*driver, console);

  // The download phase: however it ends, the browser is quit and the console pauses.
  try {
    downloadStage(*driver, console, episodes, quality, max_worker, Folder::working(), downloads);
  } catch (...) {
    driver->quit();
    console.pause();
    throw;
  }
  driver->quit();
  console.pause();
}

int runLinks(const CommandLineOptions& options, Console& console, const BrowserFactory& start_browser,
             const DownloadStage& downloads, const LineSink& report_failure) {
  // Before the browser starts and before any request: a folder that cannot be used, or not made,
  // fails the run. A missing one is made when the first link has something to save.
  std::optional<Folder> output;
  if (options.output_folder.empty())
    output = Folder::working();
  else
    output = Folder::existingOutput(options.output_folder);
  // Started for the first link that needs it, then shared by the rest.
  std::unique_ptr<Driver> driver;
  bool start_failed = false;
  auto browser = [&]() -> Driver& {
    if (!driver) {
      try {
        driver = start_browser();
      } catch (...) {
        start_failed = true;
        throw;
      }
    }
    return *driver;
  };
  int failed = 0;
  bool listed = false;  // a text listing is out
  for (const std::string& link : options.links) {
    try {
      if (options.action == LinkAction::Download)
        downloadLink(link, options, output, console, browser, downloads);
      else
        listLink(link, options, console, browser, listed);
    } catch (const ReportedFailure&) {
      ++failed;  // its lines are out already
    } catch (const std::exception& e) {
      if (start_failed) throw;  // no later link could run either
      // With several links the reader must see which one failed.
      const std::string what = e.what();
      report_failure(what.find(link) == std::string::npos ? what + ": " + link : what);
      ++failed;
    }
  }
  if (driver) driver->quit();
  return failed == 0 ? 0 : 1;
}
