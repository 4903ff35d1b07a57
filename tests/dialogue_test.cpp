// dialogue_test.cpp: the dialogue and the run of links over a fake page, fetcher and console.
#include "app/dialogue.h"
#include "app/link_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "download/report/download_lines.h"
#include "fake_console.h"
#include "fake_downloads.h"
#include "fake_page.h"
#include "site/build_settings.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// These prompt texts are compared whole, and in the order asked, with what the fake console
// recorded, so a changed word or a moved question in the dialogue fails the first test below until
// the text here follows.
const std::string kLinkPrompt = "请输入公开课视频链接或课程列表：";
const std::string kWorkerPrompt = "最多同时多少个视频一起下载(默认:5):";
const std::string kFormatPrompt =
    "请选择影片格式 1.字幕与影片分开(某些影片不能分开字幕) 2.获取已合成字幕影片(只有标清) (默认:1):";
const std::string kQualityPrompt = "检测到有画质 1.标清 2.高清 3.超清 请选择(默认:最高画质):";
// The label is the default answer in words: 当前页面 (current page) where a video page was given, 下载全部
// (download all) where a course list was.
std::string episodePrompt(const std::string& label) {
  return "下载第几集？(全部下载填all,当前页面填origin) (默认:" + label + "):";
}

// Hands the session a page the test keeps looking at.
class PageHandle : public Driver {
 public:
  // The page is borrowed, not owned. The code under test takes and destroys the handle, while the
  // FakePage stays with the test, which reads `visited` and `quit_called` afterwards; the page
  // must therefore outlive the handle.
  explicit PageHandle(FakePage& page) : page_(page) {}
  void navigate(const std::string& url) override { page_.navigate(url); }
  void setImplicitWait(double seconds) override { page_.setImplicitWait(seconds); }
  Element findByClass(const std::string& c) override { return page_.findByClass(c); }
  Element findByTag(const std::string& t) override { return page_.findByTag(t); }
  Element findByTagIn(const Element& p, const std::string& t) override { return page_.findByTagIn(p, t); }
  std::string attribute(const Element& e, const std::string& n) override { return page_.attribute(e, n); }
  std::string text(const Element& e) override { return page_.text(e); }
  nlohmann::json executeScript(const std::string& s) override { return page_.executeScript(s); }
  // Destroying the handle does not quit the page. A true `quit_called` thus means that somebody
  // called quit() explicitly.
  void quit() override { page_.quit(); }

 private:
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
  page.elements["first"].children_by_tag["a"] = "link";
  page.elements["link"].properties["href"] = "http://h/video-page";
  page.first_by_class["u-even"] = "first";
  page.elements["name"].text = "课程名";
  page.first_by_class["t-container__linkhover"] = "name";
  page.elements["video"].properties["src"] = "http://h/" + std::to_string(playing) + "Sd";
  page.first_by_tag["video"] = "video";
  return page;
}

// The fake fetcher with the console's line reporter printing into console.
struct Fetched {
  FakeFetcher fake;
  // Optional because the reporter needs a console, which is only known when stage() is called.
  std::optional<LineDownloadReporter> reporter;
  // Builds the reporter in the member, so it lives as long as this Fetched, and wires it to the
  // fetcher. The lambda holds the console by reference, so the console must outlive the downloads.
  // A second call replaces the reporter of the first.
  CourseDownloads stage(Console& console) {
    reporter.emplace([&console](const std::string& line) { console.printLine(line); });
    return {fake.fetcher(), {{}, *reporter}};
  }
  // Calls come back sorted, not in the order made, so expected lists must be written sorted too:
  // "t2 Shd" stands before "课程名/…" even when the course was downloaded first. Repeated calls stay
  // in the list.
  std::vector<std::string> calls() { return fake.sorted(); }
};

}  // namespace

TEST(Dialogue, QuestionsDefaultsAndStagesForEachKindOfLink) {
  const std::string site = "http://" + siteHost();
  // The newurl parameter decodes to /special/cuvocw/wine.html. The test expects the visit to go to
  // /special/sp/wine.html&1: the middle folder becomes sp and the tail &1 is kept.
  const std::string intro = site + "/newview/movie/courseintro?newurl=%2Fspecial%2Fcuvocw%2Fwine.html&1";
  struct Case {
    const char* what;
    std::string link;
    int entries;
    std::deque<std::string> later_replies;  // after link, workers and format
    std::string format;
    std::vector<std::string> prompts_after_format;
    std::vector<std::string> visited;
    std::vector<std::string> fetched;
  };
  // The expected names show two rules. The current page's video and the sole entry of a course are
  // saved under the bare title, while chosen numbers or all of several go to 课程名/[第N集]title.
  // Quality reply "1" yields Sd and an empty one the highest, Shd; format 2 takes the Share
  // address and asks for no quality.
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
    ScopedWorkingFolder here;
    FakePage page = coursePage(c.entries, 2);
    // coursePage was told that entry 2 is playing, which a course of one does not have, so the
    // source is pointed back at entry 1.
    if (c.entries == 1) page.elements["video"].properties["src"] = "http://h/1Sd";
    // Replies are used up in the order of the questions: link, workers (empty, so the default),
    // format, then the later ones. A case that skips a question must leave out its reply, or the
    // following replies shift.
    std::deque<std::string> replies = {c.link, "", c.format};
    replies.insert(replies.end(), c.later_replies.begin(), c.later_replies.end());
    FakeConsole console(replies);
    Fetched fetched;
    runDialogue(console, [&] { return std::make_unique<PageHandle>(page); }, fetched.stage(console));

    std::deque<std::string> prompts = {kLinkPrompt, kWorkerPrompt, kFormatPrompt};
    prompts.insert(prompts.end(), c.prompts_after_format.begin(), c.prompts_after_format.end());
    EXPECT_EQ(console.prompts(), prompts) << c.what;
    EXPECT_EQ(page.visited, c.visited) << c.what;
    EXPECT_EQ(fetched.calls(), c.fetched) << c.what;
    EXPECT_TRUE(page.quit_called) << c.what;
    EXPECT_EQ(console.pauses(), 1) << c.what;
    EXPECT_NE(console.shown().find(kAllDownloaded), std::string::npos) << c.what;
  }
}

TEST(Dialogue, UnrecognisedLinkQuitsAndPausesWithoutReading) {
  FakePage page = coursePage(3, 1);
  FakeConsole console({"http://h/a/b/c", "", ""});
  Fetched fetched;
  runDialogue(console, [&] { return std::make_unique<PageHandle>(page); }, fetched.stage(console));
  EXPECT_NE(console.shown().find("无法识别链接网页，无法下载\n"), std::string::npos);
  // The page was neither opened nor read, yet it is quit: the browser had already been started
  // when the link was found unusable, and it has to be closed on this path as well.
  EXPECT_TRUE(page.visited.empty());
  EXPECT_TRUE(page.scripts.empty());
  EXPECT_TRUE(page.quit_called);
  EXPECT_EQ(console.pauses(), 1);
}

TEST(Dialogue, BadRepliesFailAtTheirStage) {
  struct Case {
    const char* what;
    std::deque<std::string> replies;
    int pauses;  // 1: failed inside the download phase, after the clean-up
  };
  const std::string link = "http://" + siteHost() + "/special/sp/calc.html";
  // A single space is not an empty reply: empty takes the default of 5 workers, while " " is an
  // error, and one that surfaces only after the later questions. The pause count tells the stages
  // apart, as a bad quality reply ends the dialogue before the phase that pauses.
  const Case cases[] = {
      {"blank workers: inside the download phase", {link, " ", "2", ""}, 1},
      {"episode text that is no number: inside the download phase", {link, "", "2", "1,x"}, 1},
      {"quality reply that is no number: before it", {link, "", "1", "", "best"}, 0},
  };
  for (const Case& c : cases) {
    ScopedWorkingFolder here;
    FakePage page = coursePage(3, 1);
    FakeConsole console(c.replies);
    Fetched fetched;
    // The type matters: std::invalid_argument, which std::stoi throws for text that is no number,
    // is a logic_error and would not satisfy this check.
    EXPECT_THROW(runDialogue(console, [&] { return std::make_unique<PageHandle>(page); }, fetched.stage(console)),
                 std::runtime_error)
        << c.what;
    EXPECT_EQ(console.pauses(), c.pauses) << c.what;
    EXPECT_TRUE(fetched.calls().empty()) << c.what;
  }
}

TEST(Dialogue, AChoiceOfNoEpisodeOfTheCourseFails) {
  const std::string link = "http://" + siteHost() + "/special/sp/calc.html";
  // Three ways to select nothing from a course of 2: past the end, a range running backwards, and
  // a number below the first episode.
  for (const std::string reply : {"99", "2-1", "0"}) {
    ScopedWorkingFolder here;
    FakePage page = coursePage(2, 1);
    FakeConsole console({link, "", "2", reply});
    Fetched fetched;
    // Caught by hand, since the message is checked too: it must quote the reply as typed and give
    // the course's size. Returning normally is recorded as a failure.
    try {
      runDialogue(console, [&] { return std::make_unique<PageHandle>(page); }, fetched.stage(console));
      ADD_FAILURE() << reply << " ended as a success";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + reply + "\"，课程共 2 集"), std::string::npos) << e.what();
    }
    // The line announcing success must not appear, though the pause still takes place before the
    // exception reaches the caller.
    EXPECT_EQ(console.shown().find(kAllDownloaded), std::string::npos) << reply;
    EXPECT_TRUE(fetched.calls().empty()) << reply;
    EXPECT_EQ(console.pauses(), 1) << reply;
  }
}

namespace {

// Runs runLinks with the fakes and keeps what it produced: console text, fetches, failure lines,
// browser starts and exit status. Failure lines go to their own list, apart from the console.
struct LinkRun {
  FakeConsole console;
  Fetched fetched;
  std::vector<std::string> failures;
  int browsers_started = 0;
  // Neither 0 nor 1, the two results the tests expect, so a run that never finished cannot pass
  // for either.
  int status = -1;

  void run(FakePage& page, const CommandLineOptions& options) {
    status = runLinks(
        options, console,
        [&] {
          ++browsers_started;
          return std::make_unique<PageHandle>(page);
        },
        fetched.stage(console), [this](const std::string& line) { failures.push_back(line); });
  }
};

// What a run showed but the summary lines, whose time is the machine's; and how many of each there were.
std::string withoutSummaries(const std::string& shown, int& links, int& whole_runs) {
  std::string kept;
  links = whole_runs = 0;
  std::size_t start = 0;
  while (start < shown.size()) {
    const std::size_t end = shown.find('\n', start);
    // The newline stays with its line, so the kept text can be compared exactly. For "ab\ncd" the
    // pieces are "ab\n" and then "cd", which runs to the end of the text.
    const std::string line = shown.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    start = end == std::string::npos ? shown.size() : end + 1;
    // rfind with position 0 can match only at the start of the line, which makes it a test for the
    // prefix.
    if (line.rfind("汇总 (summary): ", 0) == 0) ++links;
    else if (line.rfind("全部链接汇总 (all links): ", 0) == 0) ++whole_runs;
    else kept += line;
  }
  return kept;
}

// Goes through the real parser, so the tests cover the option syntax as well. Arguments that do
// not lead to a run of links throw with the parser's own text.
CommandLineOptions optionsFor(const std::vector<std::string>& args) {
  const ParsedCommandLine parsed = parseCommandLine(args);
  if (parsed.action != ParsedCommandLine::Action::Links) throw std::runtime_error(parsed.text);
  return parsed.options;
}

}  // namespace

TEST(LinkRun, EachLinkInOneBrowserWithoutQuestionsOrPause) {
  const std::string site = "http://" + siteHost();
  const std::string list = site + "/special/sp/calc.html", video = site + "/newview/movie/free?pid=x&mid=2";
  // The closing line names the folder; {here} stands for the working folder.
  const auto after_questions = [](const std::string& where) {
    return "\n课程: 课程名\n检测到一共有3集\n[若下载速度太快，可能会看不到下载信息]\n" + closingLine(0, 1, where) + "\n";
  };
  // 4 is past the course's end: a note, and the others go on.
  const auto past_the_end = [](const std::string& where) {
    return "\n课程: 课程名\n检测到一共有3集\n[若下载速度太快，可能会看不到下载信息]\n"
           "注意 (note): 所选集数超出课程的 3 集，超出的不下载：\"1,3-4\" (the choice names "
           "episodes past the course's 3; those are left out)\n" +
           closingLine(0, 2, where) + "\n";
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> fetched;
    std::string shown;
  };
  // In the second case the options stand between the links and still apply to both, so each file
  // is fetched twice. An explicit choice also puts the video page's episodes in the course folder,
  // whereas origin saves straight into the output folder. "out/" and "out/sub" both work, with no
  // doubled slash in the result.
  const Case cases[] = {
      {"defaults: all of a course in the highest quality, the page's own video of a video page",
       {list, video},
       {"t2 Shd", "课程名/[第1集]t1 Shd", "课程名/[第2集]t2 Shd", "课程名/[第3集]t3 Shd"},
       after_questions("{here}/课程名") + after_questions("{here}")},
      {"every option, for every link, into the output folder",
       {list, "-e", "1,3-4", "-q", "hd", "-j", "2", "-o", "out/sub", video},
       {"out/sub/课程名/[第1集]t1 Hd", "out/sub/课程名/[第1集]t1 Hd", "out/sub/课程名/[第3集]t3 Hd",
        "out/sub/课程名/[第3集]t3 Hd"},
       past_the_end("{here}/out/sub/课程名") + past_the_end("{here}/out/sub/课程名")},
      {"format 2 ignores the quality; origin of a course",
       {list, "-f", "2", "-q", "sd", "-e", "origin", "-o", "out/"},
       {"out/t2 Share"},
       after_questions("{here}/out")},
  };
  for (const Case& c : cases) {
    ScopedWorkingFolder here;
    FakePage page = coursePage(3, 2);
    LinkRun run;
    run.run(page, optionsFor(c.args));
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.failures, std::vector<std::string>{}) << c.what;
    EXPECT_EQ(run.browsers_started, 1) << c.what;
    EXPECT_TRUE(page.quit_called) << c.what;
    EXPECT_EQ(run.fetched.calls(), c.fetched) << c.what;
    int links = 0, whole_runs = 0;
    std::string shown = withoutSummaries(run.console.shown(), links, whole_runs);
    const std::string here_path = fs::current_path().string();
    // Each pass replaces one occurrence, and the loop ends when none is left. The placeholder does
    // not contain the path, so it cannot be matched again.
    for (std::size_t at; (at = shown.find(here_path)) != std::string::npos;) shown.replace(at, here_path.size(), "{here}");
    EXPECT_EQ(shown, c.shown) << c.what;
    // A summary line per link, and one for the whole run after several.
    const int downloaded = static_cast<int>(std::count(c.args.begin(), c.args.end(), list) +
                                            std::count(c.args.begin(), c.args.end(), video));
    EXPECT_EQ(links, downloaded) << c.what;
    EXPECT_EQ(whole_runs, downloaded > 1 ? 1 : 0) << c.what;
    EXPECT_TRUE(run.console.prompts().empty()) << c.what;
    EXPECT_EQ(run.console.pauses(), 0) << c.what;
  }
}

TEST(LinkRun, AFailedOrUnrecognisedLinkFailsTheRunButNotTheOthers) {
  const std::string site = "http://" + siteHost();
  const std::string list = site + "/special/sp/calc.html";
  ScopedWorkingFolder here;
  FakePage page = coursePage(3, 2);
  LinkRun run;
  // The bad links come first, so the good one is reached only if the run carries on after each
  // failure.
  run.run(page, optionsFor({"http://h/a/b/c", "http://short", list, "-e", "2"}));
  EXPECT_EQ(run.status, 1);
  // ASSERT stops the test here, because the lines below index into the list.
  ASSERT_EQ(run.failures.size(), 2u);
  EXPECT_NE(run.failures[0].find("无法识别链接网页，无法下载"), std::string::npos);
  EXPECT_NE(run.failures[0].find("http://h/a/b/c"), std::string::npos) << run.failures[0];
  EXPECT_NE(run.failures[1].find("http://short"), std::string::npos) << run.failures[1];
  EXPECT_EQ(run.fetched.calls(), std::vector<std::string>{"课程名/[第2集]t2 Shd"});
  EXPECT_EQ(run.browsers_started, 1);

  // Unrecognised links alone never start the browser.
  FakePage untouched = coursePage(3, 2);
  LinkRun none;
  none.run(untouched, optionsFor({"http://h/a/b/c"}));
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.browsers_started, 0);
}

TEST(LinkRun, AQualityNotOfferedNamesTheOfferedOnesAndSavesNothing) {
  ScopedWorkingFolder here;
  FakePage page = coursePage(3, 2);
  // A reference into the page's own data, so the edit is what the script will read. The key is
  // spelled moiveList; with another spelling operator[] would quietly insert a new member instead
  // of failing.
  nlohmann::json& first = page.globals["__NUXT__"]["state"]["movie"]["moiveList"][0];
  // Only the first entry loses hd. Entries 2 and 3 keep it, yet the whole link is refused and sd
  // and shd are named as the choices left.
  first["mp4HdUrl"] = "";
  LinkRun run;
  run.run(page, optionsFor({"http://" + siteHost() + "/special/sp/calc.html", "-q", "hd", "-o", "out"}));
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_NE(run.failures[0].find("hd"), std::string::npos) << run.failures[0];
  EXPECT_NE(run.failures[0].find("sd, shd"), std::string::npos) << run.failures[0];
  EXPECT_TRUE(run.fetched.calls().empty());
  EXPECT_EQ(filesIn(here.path()), std::set<std::string>{});
}

TEST(LinkRun, DownloadFailuresCountWithoutASecondReport) {
  ScopedWorkingFolder here;
  FakePage page = coursePage(3, 2);
  FakeConsole console;
  std::vector<std::string> failures;
  FakeFetcher fetch;
  // The name carries neither folder nor quality, though the reported line does include the folder.
  fetch.failing = {"[第2集]t2"};
  LineDownloadReporter reporter([&console](const std::string& line) { console.printLine(line); });
  const int status = runLinks(
      optionsFor({"http://" + siteHost() + "/special/sp/calc.html", "-e", "1-2"}), console,
      [&] { return std::make_unique<PageHandle>(page); },
      CourseDownloads{fetch.fetcher(), {{}, reporter}},
      [&](const std::string& line) { failures.push_back(line); });
  EXPECT_EQ(status, 1);
  // The reporter has already printed the failed download on the console, so the failure callback
  // stays silent and only the status tells of it.
  EXPECT_TRUE(failures.empty());
  EXPECT_NE(console.shown().find("下载失败: 课程名/[第2集]t2: HTTP 404\n"), std::string::npos) << console.shown();

  // A browser that cannot start ends the run: no later link could run.
  FakeConsole quiet;
  // In contrast to a failing link, which gives status 1, the exception leaves runLinks. The lambda
  // spells out its return type because a body that only throws would be deduced as void.
  EXPECT_THROW(runLinks(
                   optionsFor({"http://" + siteHost() + "/special/sp/calc.html", "http://" + siteHost() + "/special/sp/b.html"}),
                   quiet, []() -> std::unique_ptr<Driver> { throw std::runtime_error("no driver"); },
                   CourseDownloads{fetch.fetcher(), {{}, reporter}}, [](const std::string&) {}),
               std::runtime_error);
}

TEST(EarlyBrowser, StartsAtOnceAndEndsWhenNobodyTookIt) {
  FakePage page;
  // Atomic, so that the count holds even if the factory runs on a thread other than the test's.
  std::atomic<int> starts{0};
  {
    // Nothing calls take(), so leaving the block must both see the start through and quit the
    // browser. The page and the counter are declared outside because the factory uses them by
    // reference.
    EarlyBrowser early([&] {
      ++starts;
      return std::make_unique<PageHandle>(page);
    });
    // Not taken: an unrecognised or short link, Ctrl+C, the end of the input.
  }
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(page.quit_called);

  FakePage taken_page;
  {
    EarlyBrowser early([&] { return std::make_unique<PageHandle>(taken_page); });
    // Ownership moves to the caller. The driver is destroyed before `early` at the end of the
    // block, and neither of them may quit the page.
    std::unique_ptr<Driver> driver = early.take();
    EXPECT_NE(driver, nullptr);
  }
  EXPECT_FALSE(taken_page.quit_called) << "the one who took it quits it";

  // Construction does not throw even though the factory fails; the error is held back and reaches
  // whoever calls take().
  EarlyBrowser failing([]() -> std::unique_ptr<Driver> { throw std::runtime_error("no browser"); });
  EXPECT_THROW(failing.take(), std::runtime_error);
}
