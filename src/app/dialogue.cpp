// dialogue.cpp: the dialogue in its fixed order of stages.
#include "app/dialogue.h"

#include <stdexcept>
#include <string>

#include "app/page_failure.h"
#include "app/replies.h"
#include "common/messages.h"
#include "common/proxy.h"
#include "site/course_site.h"
#include "site/example_links.h"

namespace {

void printBanner(Console& console) {
  const ExampleLinks examples = exampleLinks();
  console.printLine("软件介绍：");
  console.printLine("软件支持多线程，可分别下载视频及字幕，可选择画质(倘若原视频有)。支持分集下载");
  console.printLine("");
  console.printLine("链接范例：");
  console.printLine("可输入课程链接下载，范例：");
  console.printLine(examples.course_intro);
  console.printLine("可输入旧版课程链接，范例：" + examples.old_course);
  console.printLine("可输入视频页面下载，范例：" + examples.video_page);
  console.printLine("");
}

// Only the exact reply "1" keeps subtitles apart; anything else takes the merged video.
VideoFormat parseFormat(const std::string& reply) {
  return reply == "1" ? VideoFormat::SeparateSubtitles : VideoFormat::MergedSubtitles;
}

// The link's pages, the questions they raise, and the download phase, after which the browser
// is quit and the console pauses.
void pagesAndDownload(Driver& driver, Console& console, LinkKind kind, const std::string& input_url,
                      const ParsedReply<long long>& max_worker, VideoFormat format, const CourseDownloads& downloads,
                      const std::string& output_folder) {
  const EpisodeDefault episode_default = episodeDefaultFor(kind);
  courseSite().openVideoPage(driver, kind, input_url);
  console.printLine("");

  const long long count = courseSite().entryCount(driver);
  std::string episode_reply = "origin";
  if (count != 1) {
    printCourseLines(driver, console, count);
    console.printLine("[支持分段下载，用逗号隔开，范例：1,3-9,12-15]");
    episode_reply = inputDefault(console, "下载第几集？(全部下载填all,当前页面填origin) (默认:" + episode_default.label + "):",
                                  episode_default.reply);
  }
  DownloadChoice choice{parseReply<EpisodeChoice>(episode_reply, parseEpisodeChoice), {}, max_worker};
  if (format == VideoFormat::SeparateSubtitles) choice.quality = chooseQuality(driver, console);

  // The download phase: however it ends, the browser is quit and the console pauses. A worker
  // count or an episode reply that cannot be used fails there, at the stage where it is used.
  try {
    downloadChosenVideos(driver, console, choice,
                         output_folder.empty() ? Folder::workingOutput() : Folder::output(output_folder), downloads);
  } catch (...) {
    driver.quit();
    console.pause();
    throw;
  }
  driver.quit();
  console.pause();
}

}  // namespace

void runDialogue(Console& console, const BrowserFactory& start_browser, const CourseDownloads& downloads,
                 const std::string& output_folder) {
  printBanner(console);
  const std::string input_url = console.readReply("请输入公开课视频链接或课程列表：");
  console.printLine("[按Enter自动选择默认]");
  const ParsedReply<long long> max_worker =
      parseReply<long long>(inputDefault(console, "最多同时多少个视频一起下载(默认:5):", "5"), parseWorkerCount);
  const VideoFormat format = parseFormat(inputDefault(
      console, "请选择影片格式 1.字幕与影片分开(某些影片不能分开字幕) 2.获取已合成字幕影片(只有标清) (默认:1):", "1"));

  const LinkKind kind = courseSite().kindOf(input_url);
  // Owned here so that every way out, failures included, ends the browser.
  std::unique_ptr<Driver> driver = start_browser();

  if (kind == LinkKind::Unrecognised) {
    console.printLine(kLinkNotRecognised);
    driver->quit();
    console.pause();
    return;
  }
  // A failure of the browser on the link's pages is told in the user's terms.
  try {
    pagesAndDownload(*driver, console, kind, input_url, max_worker, format, downloads, output_folder);
  } catch (const BrowserError& e) {
    // The settings file's proxy, named as the command line's is.
    throw std::runtime_error(linkFailureMessage(e, input_url, shownProxy(downloads.stage.settings.proxy)));
  }
}

EarlyBrowser::EarlyBrowser(const BrowserFactory& start_browser)
    : started_(std::async(std::launch::async, start_browser)) {}

EarlyBrowser::~EarlyBrowser() {
  if (!started_.valid()) return;
  try {
    std::unique_ptr<Driver> unused = started_.get();
    if (unused) unused->quit();
  } catch (...) {
    // A start that failed has nothing left to end.
  }
}

std::unique_ptr<Driver> EarlyBrowser::take() {
  if (!started_.valid()) throw std::logic_error("the early browser was taken already");
  return started_.get();
}
