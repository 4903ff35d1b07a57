// program_scenarios.cpp: the table of runs both programs make, and how one is run and checked.
#include "program_scenarios.h"

#include <set>

#include "common/messages.h"
#include "program_fixture.h"

// Holds the runs as data and carries them out: a row gives the replies, arguments and environment,
// and runScenario runs the fixture's program with them and compares status, output, error stream,
// site requests and folder with the row. The courses must be added to the site before a row runs,
// because its replies and expected files are looked up there. Placeholders for browser paths are
// filled in per program, so the rows themselves name no system's paths.
void addScenarioCourses(FixtureSite& site) {
  addCommonCourses(site);
  addBrokenCourse(site);
}

const std::vector<ProgramScenario>& programScenarios() {
  // Static, so the returned reference stays valid. The suites read the table when they register
  // their tests, before the site is open, which is why replies and files are functions given the
  // site later.
  static const std::vector<ProgramScenario> rows = {
      {.name = "TypicalCourseRun",
       .replies = [](const FixtureSite& site) -> std::vector<std::string> {
         // In order: link, workers, format, episodes, quality, pause. "1,3-5" must give episodes
         // 1, 3, 4 and 5, and the empty quality reply the highest one, 超清.
         return {site.courseIntro("calculus"), "", "", "1,3-5", "", ""};
       },
       .printed = {"课程: 单变量微积分\n检测到一共有12集\n[支持分段下载，用逗号隔开，范例：1,3-9,12-15]\n"
                   "下载第几集？(全部下载填all,当前页面填origin) (默认:下载全部):"
                   "检测到有画质 1.标清 2.高清 3.超清 请选择(默认:最高画质):"
                   "[若下载速度太快，可能会看不到下载信息]\n",
                   kAllDownloaded + "; 文件在 (files in): ", "单变量微积分\n" + kPauseText},
       .files =
           [](const FixtureSite& site, const std::string& folder) {
             expectFolderHolds(folder + "/单变量微积分", site.episodeFiles("calculus", {1, 3, 4, 5}, "超清"));
             // The course's folder must be the one thing there, with nothing left beside it.
             EXPECT_EQ(filesIn(folder), std::set<std::string>{"单变量微积分"});
           }},
      {.name = "SingleVideoGoesToTheWorkingFolder",
       .replies = [](const FixtureSite& site) -> std::vector<std::string> {
         return {site.videoPage("single", 0), "", "", "", ""};
       },
       .printed = {"检测到有画质 1.标清 2.高清 "},
       .not_printed = {"下载第几集"},  // one entry: no episode question
       .files =
           [](const FixtureSite& site, const std::string& folder) {
             expectFolderHolds(folder, site.episodeFiles("single", {1}, "高清", false));
           }},
      {.name = "UnrecognisedLinkEndsWithStatusZeroAfterThePause",
       .replies = [](const FixtureSite&) -> std::vector<std::string> {
         // The questions and the failure are expected as one string, so nothing else may be
         // printed between the format question and the message.
         return {"http://127.0.0.1:1/newview/movie/other", "", ""};
       },
       .printed = {"软件介绍：\n软件支持多线程，可分别下载视频及字幕，可选择画质(倘若原视频有)。支持分集下载\n\n"
                   "链接范例：\n可输入课程链接下载，范例：\n",
                   "请输入公开课视频链接或课程列表：[按Enter自动选择默认]\n"
                   "最多同时多少个视频一起下载(默认:5):"
                   "请选择影片格式 1.字幕与影片分开(某些影片不能分开字幕) 2.获取已合成字幕影片(只有标清) (默认:1):"
                   "无法识别链接网页，无法下载\n" + kPauseText}},
      {.name = "AMissingBrowserIsNamedBeforeAnyQuestion",
       .replies = [](const FixtureSite& site) -> std::vector<std::string> {
         return {site.listPage("calculus"), "", ""};
       },
       .env = {"COURSEDL_BROWSER={missing browser}"},
       .status = 1,
       .error = "错误: 没有找到浏览器 (no browser found): COURSEDL_BROWSER={missing browser}",
       .prints_nothing = true,
       .asks_nothing_of_the_site = true},
      {.name = "TheBrowserNamedOnTheCommandLineComesFirst",
       .replies = [](const FixtureSite& site) -> std::vector<std::string> {
         return {site.videoPage("single", 0), "", "", "", ""};
       },
       .args = {"--browser", "{named browser}"},
       .env = {"COURSEDL_BROWSER={missing browser}"},
       .files =
           [](const FixtureSite& site, const std::string& folder) {
             expectFolderHolds(folder, site.episodeFiles("single", {1}, "高清", false));
           }},
      {.name = "BlanksAreNoWorkerCount",
       // The browser quits, the pause, then status 1 and the report.
       .replies = [](const FixtureSite& site) -> std::vector<std::string> {
         // Two blanks are not the empty reply that takes the default of 5; they are read as a
         // number and refused.
         return {site.listPage("broken"), "  ", "", "1", ""};
       },
       .status = 1,
       .printed = {kPauseText},
       .error = "错误: 不是整数"},
      {.name = "AFailedEpisodeIsReportedAndTheOthersComplete",
       // One episode's video answers 404: reported on the error stream with the count and the
       // folder, the others complete, its subtitles too, status 1 after the pause.
       .replies = [](const FixtureSite& site) -> std::vector<std::string> {
         return {site.listPage("broken"), "2", "", "", ""};
       },
       .status = 1,
       .printed = {kPauseText},
       .not_printed = {kAllDownloaded, "下载失败", "个视频下载失败"},
       .error = "下载失败: 坏课程/[第2集]第2讲 - 标清.mp4: HTTP 404\n" + videosFailedLine(1, 3) + "; 文件在 (files in): ",
       .files =
           [](const FixtureSite& site, const std::string& folder) {
             std::map<std::string, std::string> files = site.episodeFiles("broken", {1, 3}, "标清");
             // Episode 2 adds just its subtitles to the expected files, as its video is the one
             // that fails.
             for (const auto& [name, content] : site.episodeFiles("broken", {2}, "标清"))
               if (name.ends_with(".srt")) files[name] = content;
             expectFolderHolds(folder + "/坏课程", files);
           }},
  };
  return rows;
}

// gtest builds the test's name from this, so row names must be unique and made of letters, digits
// or underscores.
std::string scenarioName(const testing::TestParamInfo<ProgramScenario>& row) { return row.param.name; }

namespace {

std::string withPlaces(std::string text, const ProgramUnderTest& program) {
  for (const auto& [place, value] : {std::pair<std::string, std::string>{"{missing browser}", program.missing_browser},
                                     {"{named browser}", program.named_browser}}) {
    // The search restarts at the beginning after a replacement, so a value must not contain its
    // own placeholder. With the default path, COURSEDL_BROWSER={missing browser} becomes
    // COURSEDL_BROWSER=/没有的/chrome.
    for (std::size_t at; (at = text.find(place)) != std::string::npos;) text.replace(at, place.size(), value);
  }
  return text;
}

std::vector<std::string> withPlaces(std::vector<std::string> texts, const ProgramUnderTest& program) {
  for (std::string& text : texts) text = withPlaces(text, program);
  return texts;
}

}  // namespace

void ProgramFixture::runScenario(const ProgramScenario& row) {
  // The site is shared by the suite's tests and its count runs on, so a row is judged by the
  // difference.
  const int requests_before = site->requestCount();
  const ProgramRun r = run(row.replies(*site), withPlaces(row.args, program_), withPlaces(row.env, program_));
  // A wrong status ends the check here; the later expectations would only repeat the failure.
  ASSERT_EQ(r.status, row.status) << r.out << r.err;
  for (const std::string& text : row.printed) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n--\n" << r.out;
  for (const std::string& text : row.not_printed) EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n--\n" << r.out;
  if (row.error.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    // Only the start is compared, which leaves room for what differs per run, such as the folder
    // after "文件在 (files in): ".
    EXPECT_EQ(r.err.rfind(withPlaces(row.error, program_), 0), 0u) << r.err;
  }
  if (row.prints_nothing) {
    EXPECT_EQ(r.out, "");
  }
  if (row.asks_nothing_of_the_site) {
    EXPECT_EQ(site->requestCount(), requests_before);
  }
  // A row without a files function makes no claim about the folder, and calling the empty function
  // would throw.
  if (row.files) row.files(*site, folder);
}
