// session.cpp: the console dialogue of one run, in its fixed order of stages.
#include "session.h"

#include <memory>
#include <string>

#include "build_settings.h"
#include "console.h"
#include "course_page.h"
#include "episodes.h"
#include "links.h"
#include "quality.h"
#include "webdriver/chrome_session.h"

namespace {

void printBanner() {
  const std::string site = "http://" + siteHost();
  printLine("软件介绍：");
  printLine("软件支持多线程，可分别下载视频及字幕，可选择画质(倘若原视频有)。支持分集下载");
  printLine("");
  printLine("链接范例：");
  printLine("可输入课程链接下载，范例：");
  printLine(site + "/newview/movie/courseintro?newurl=%2Fspecial%2Fcuvocw%2Fputaojiuwenhua.html&1447983787771");
  printLine("可输入旧版课程链接，范例：" + site + "/special/sp/singlevariablecalculus.html");
  printLine("可输入视频页面下载，范例：" + site + "/newview/movie/free?pid=MF750DHJV&mid=MF751IN70");
  printLine("");
}

struct EpisodeDefault {
  std::string name;
  std::string value;
};

}  // namespace

void runSession() {
  printBanner();
  const std::string input_url = readAnswer("请输入公开课视频链接或课程列表：");
  printLine("[按Enter自动选择默认]");
  const std::string max_worker = inputDefault("最多同时多少个视频一起下载(默认:5):", 5);
  const std::string video_type =
      inputDefault("请选择影片格式 1.字幕与影片分开(某些影片不能分开字幕) 2.获取已合成字幕影片(只有标清) (默认:1):", 1);

  const LinkFields fields = takeLinkFields(input_url);
  // Owned here so that every way out, failures included, ends the browser.
  std::unique_ptr<Driver> driver = gen_driver();

  std::string videopage;
  EpisodeDefault episode_default;
  switch (classifyLink(fields)) {
    case LinkKind::VideoPage:
      videopage = input_url;
      episode_default = {"当前页面", "origin"};
      break;
    case LinkKind::CourseIntro:
      videopage = getVideoPage(*driver, getOldVersion(input_url));
      episode_default = {"下载全部", "all"};
      break;
    case LinkKind::OldCourseList:
      videopage = getVideoPage(*driver, input_url);
      episode_default = {"下载全部", "all"};
      break;
    case LinkKind::Unrecognised:
      printLine("无法识别链接网页，无法下载");
      driver->quit();
      consolePause();
      return;
  }

  driver->navigate(videopage);
  driver->setImplicitWait(3);
  printLine("");

  const long long length = getVideoLength(*driver);
  std::string episode = "origin";
  if (length != 1) {
    printLine("课程: " + getCourseName(*driver));
    printLine("检测到一共有" + std::to_string(length) + "集");
    printLine("[支持分段下载，用逗号隔开，范例：1,3-9,12-15]");
    episode = inputDefault("下载第几集？(全部下载填all,当前页面填origin) (默认:" + episode_default.name + "):",
                           episode_default.value);
  }

  std::string quality = "Share";
  std::string orign;
  if (video_type == "1") std::tie(quality, orign) = chooseQuality(*driver);

  // The download phase: however it ends, the browser is quit and the console pauses.
  try {
    downloadVideos(*driver, episode, quality, orign, parseWholeNumber(max_worker));
  } catch (...) {
    driver->quit();
    consolePause();
    throw;
  }
  driver->quit();
  consolePause();
}
