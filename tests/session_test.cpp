// session_test.cpp: the dialogue in-process, with a fake console, an in-memory page and a fake fetcher.
#include "session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "build_settings.h"
#include "fake_console.h"
#include "fake_page.h"
#include "test_support.h"

namespace {

// The prompts are compared as whole texts and in order, so a change of wording in the dialogue has
// to be made here too. The first three are asked for every kind of link; the episode and quality
// questions depend on the link, the format and the number of entries.
const std::string kLinkPrompt = "请输入公开课视频链接或课程列表：";
const std::string kWorkerPrompt = "最多同时多少个视频一起下载(默认:5):";
const std::string kFormatPrompt =
    "请选择影片格式 1.字幕与影片分开(某些影片不能分开字幕) 2.获取已合成字幕影片(只有标清) (默认:1):";
const std::string kQualityPrompt = "检测到有画质 1.标清 2.高清 3.超清 请选择(默认:最高画质):";
// The label names what an empty answer picks: the current page for a video page link, the whole
// course for an intro or list link.
std::string episodePrompt(const std::string& label) {
  return "下载第几集？(全部下载填all,当前页面填origin) (默认:" + label + "):";
}

// Hands the session a page the test keeps looking at.
class PageHandle : public Driver {
 public:
  explicit PageHandle(FakePage& page) : page_(page) {}
  void navigate(const std::string& url) override { page_.navigate(url); }
  void setImplicitWait(double seconds) override { page_.setImplicitWait(seconds); }
  Element findByClass(const std::string& c) override { return page_.findByClass(c); }
  Element findByTag(const std::string& t) override { return page_.findByTag(t); }
  Element findByTagIn(const Element& p, const std::string& t) override { return page_.findByTagIn(p, t); }
  std::string attribute(const Element& e, const std::string& n) override { return page_.attribute(e, n); }
  std::string text(const Element& e) override { return page_.text(e); }
  nlohmann::json executeScript(const std::string& s) override { return page_.executeScript(s); }
  void quit() override { page_.quit(); }

 private:
  // Held by reference, because the session owns the PageHandle while the test reads visited,
  // scripts and quit_called after runSession. The FakePage must outlive the session.
  FakePage& page_;
};

// A course of n entries "t1".."tn" in every quality, playing entry `playing`, with a list page link.
FakePage coursePage(int n, int playing) {
  FakePage page;
  nlohmann::json list = nlohmann::json::array();
  for (int i = 1; i <= n; ++i) {
    nlohmann::json e = {{"title", "t" + std::to_string(i)}, {"subList", nlohmann::json::array()}};
    for (const char* q : {"Sd", "Hd", "Shd", "Share"}) e[std::string("mp4") + q + "Url"] = "http://h/" + std::to_string(i) + q;
    list.push_back(e);
  }
  page.setList(list);
  // The strings are element ids that link up: class u-even finds "first", its a tag finds "link",
  // and the href of that is the video page. This is the way from a course list to a page that can
  // be read.
  page.elements["first"].children_by_tag["a"] = "link";
  page.elements["link"].properties["href"] = "http://h/video-page";
  page.first_by_class["u-even"] = "first";
  page.elements["name"].text = "课程名";
  page.first_by_class["t-container__linkhover"] = "name";
  page.elements["video"].properties["src"] = "http://h/" + std::to_string(playing) + "Sd";
  page.first_by_tag["video"] = "video";
  return page;
}

struct Fetched {
  std::vector<std::string> calls;  // "<folder><name> <code>"
  // The fetcher downloads nothing and only notes the call. It captures this, so the Fetched object
  // must outlive the run that uses it.
  VideoFetcher fetcher() {
    return [this](const VideoEntry& v, const std::string& folder, Quality q, ConnectionBudget&) {
      calls.push_back(folder + v.name + " " + qualityCode(q));
    };
  }
};

}  // namespace

TEST(Session, QuestionsDefaultsAndStagesForEachKindOfLink) {
  const std::string site = "http://" + siteHost();
  // The newurl value decodes to /special/cuvocw/wine.html. The session is expected to open
  // /special/sp/wine.html&1 instead, with cuvocw turned into sp and the "&1" tail kept.
  const std::string intro = site + "/newview/movie/courseintro?newurl=%2Fspecial%2Fcuvocw%2Fwine.html&1";
  struct Case {
    const char* what;
    std::string link;
    int entries;
    std::deque<std::string> later_answers;  // after link, workers and format
    std::string format;
    std::vector<std::string> prompts_after_format;
    std::vector<std::string> visited;
    std::vector<std::string> fetched;
  };
  // Folder and [第n集] prefix come only with a list or intro link of several entries; the video page
  // and the one-entry course fetch under the bare title. Format 2 takes the Share address, so no
  // quality is asked. An empty quality answer means the highest one, here Shd.
  const Case cases[] = {
      {"video page: current page by default, highest quality", site + "/newview/movie/free?pid=x&mid=2", 3, {"", ""},
       "", {episodePrompt("当前页面"), kQualityPrompt}, {site + "/newview/movie/free?pid=x&mid=2"}, {"t2 Shd"}},
      {"course intro: all by default, into the course folder", intro, 3, {"", "1"}, "",
       {episodePrompt("下载全部"), kQualityPrompt}, {site + "/special/sp/wine.html&1", "http://h/video-page"},
       {"课程名/[第1集]t1 Sd", "课程名/[第2集]t2 Sd", "课程名/[第3集]t3 Sd"}},
      {"old course list, format 2: no quality question", site + "/special/sp/calc.html", 3, {"2-3"}, "2",
       {episodePrompt("下载全部")}, {site + "/special/sp/calc.html", "http://h/video-page"},
       {"课程名/[第2集]t2 Share", "课程名/[第3集]t3 Share"}},
      {"one entry: no episode question", site + "/special/sp/one.html", 1, {""}, "", {kQualityPrompt},
       {site + "/special/sp/one.html", "http://h/video-page"}, {"t1 Shd"}},
  };
  for (const Case& c : cases) {
    // The course folder is a relative path, 课程名/, so each case runs in a working folder of its
    // own.
    ScopedWorkingFolder here;
    FakePage page = coursePage(c.entries, 2);
    if (c.entries == 1) page.elements["video"].properties["src"] = "http://h/1Sd";
    // The empty second answer accepts the default worker count. The answers must follow the order
    // of the questions, since the console hands them out one by one.
    std::deque<std::string> answers = {c.link, "", c.format};
    answers.insert(answers.end(), c.later_answers.begin(), c.later_answers.end());
    FakeConsole console(answers);
    Fetched fetched;
    runSession(console, [&] { return std::make_unique<PageHandle>(page); }, fetched.fetcher());

    std::deque<std::string> prompts = {kLinkPrompt, kWorkerPrompt, kFormatPrompt};
    prompts.insert(prompts.end(), c.prompts_after_format.begin(), c.prompts_after_format.end());
    // The whole list is compared, so a question too many, missing or out of order fails the case.
    EXPECT_EQ(console.prompts(), prompts) << c.what;
    EXPECT_EQ(page.visited, c.visited) << c.what;
    EXPECT_EQ(fetched.calls, c.fetched) << c.what;
    EXPECT_TRUE(page.quit_called) << c.what;
    EXPECT_EQ(console.pauses(), 1) << c.what;
    EXPECT_NE(console.shown().find(kAllDownloaded), std::string::npos) << c.what;
  }
}

TEST(Session, UnrecognisedLinkQuitsAndPausesWithoutReading) {
  FakePage page = coursePage(3, 1);
  FakeConsole console({"http://h/a/b/c", "", ""});
  Fetched fetched;
  // A link of unknown kind is no exception: runSession returns normally after telling the user,
  // quitting the browser and pausing once, with no page visited and no script run.
  runSession(console, [&] { return std::make_unique<PageHandle>(page); }, fetched.fetcher());
  EXPECT_NE(console.shown().find("无法识别链接网页，无法下载\n"), std::string::npos);
  EXPECT_TRUE(page.visited.empty());
  EXPECT_TRUE(page.scripts.empty());
  EXPECT_TRUE(page.quit_called);
  EXPECT_EQ(console.pauses(), 1);
}

TEST(Session, BadAnswersFailAtTheirStage) {
  struct Case {
    const char* what;
    std::deque<std::string> answers;
    int pauses;  // 1: failed inside the download phase, after the clean-up
  };
  const std::string link = "http://" + siteHost() + "/special/sp/calc.html";
  // A single blank is not an empty answer, so the default of 5 does not apply and the count fails
  // to parse. That happens only in the download phase, although the question comes second, hence
  // one pause. The quality answer is read before that phase, so its failure ends the run without a
  // pause.
  const Case cases[] = {
      {"blank workers: inside the download phase", {link, " ", "2", ""}, 1},
      {"episode text that is no number: inside the download phase", {link, "", "2", "1,x"}, 1},
      {"quality answer that is no number: before it", {link, "", "1", "", "best"}, 0},
  };
  for (const Case& c : cases) {
    ScopedWorkingFolder here;
    FakePage page = coursePage(3, 1);
    FakeConsole console(c.answers);
    Fetched fetched;
    EXPECT_THROW(runSession(console, [&] { return std::make_unique<PageHandle>(page); }, fetched.fetcher()),
                 std::runtime_error)
        << c.what;
    EXPECT_EQ(console.pauses(), c.pauses) << c.what;
    EXPECT_TRUE(fetched.calls.empty()) << c.what;
  }
}

TEST(Session, AChoiceOfNoEpisodeOfTheCourseFails) {
  const std::string link = "http://" + siteHost() + "/special/sp/calc.html";
  // The course has two entries: 99 lies past the end, 2-1 runs backwards and 0 comes before the
  // first. Each is well formed but selects nothing, which must be an error and not a run that
  // reports success with no file.
  for (const std::string answer : {"99", "2-1", "0"}) {
    ScopedWorkingFolder here;
    FakePage page = coursePage(2, 1);
    FakeConsole console({link, "", "2", answer});
    Fetched fetched;
    try {
      runSession(console, [&] { return std::make_unique<PageHandle>(page); }, fetched.fetcher());
      // ADD_FAILURE records the fault without leaving the test, so the checks below and the
      // remaining answers still run.
      ADD_FAILURE() << answer << " ended as a success";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + answer + "\"，课程共 2 集"), std::string::npos) << e.what();
    }
    EXPECT_EQ(console.shown().find(kAllDownloaded), std::string::npos) << answer;
    EXPECT_TRUE(fetched.calls.empty()) << answer;
    EXPECT_EQ(console.pauses(), 1) << answer;
  }
}
