// command_line_program_test.cpp: the built program run with links and options, against the fixture site.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <map>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include <curl/curl.h>

#include "app/command_line.h"
#include "common/text.h"
#include "counting_proxy.h"
#include "download/part_state.h"
#include "download/report/download_lines.h"
#include "login_proxies.h"
#include "loopback_acceptor.h"
#include "platform/folder.h"
#include "platform/folder_lock.h"
#include "platform/user_file.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

// Texts that only the dialogue shows: the banner, the questions and the pause.
const std::string kDialogueTexts[] = {"软件介绍", "请输入", "[按Enter自动选择默认]", "最多同时", "请选择影片格式",
                                      "[支持分段下载", "下载第几集", "检测到有画质", kPauseText};

class CommandLineProgram : public ProgramFixture {
 protected:
  CommandLineProgram() : ProgramFixture(fixtureProgram()) {}

  static void SetUpTestSuite() {
    FixtureSite& site = openSite();
    addCommonCourses(site);
    FixtureCourse plain = makeCourse("plain", "标清课程", 3, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    for (FixtureEntry& e : plain.entries) e.fields["mp4HdUrl"] = e.fields["mp4ShdUrl"] = "";
    site.addCourse(plain);
    // A page whose video loads by itself, as a player page's does.
    FixtureCourse preloaded = makeCourse("preloaded", "自动加载", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    for (FixtureEntry& e : preloaded.entries) e.fields["mp4HdUrl"] = e.fields["mp4ShdUrl"] = "";
    preloaded.media_size = 2 * 1024 * 1024;
    preloaded.video_preload = "auto";
    site.addCourse(preloaded);
    // Paced so that a progress line comes out (1.5 MiB at 600 KiB/s).
    FixtureCourse paced = makeCourse("paced", "慢速", 2, {"mp4SdUrl"}, {});
    paced.media_size = 3 * 512 * 1024;
    paced.bytes_per_second = 600 * 1024;
    site.addCourse(paced);

    // Pages that fight back. A title holding a lone UTF-16 surrogate, which no JSON reader takes.
    FixtureCourse surrogate = makeCourse("surrogate", "半个字符", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    surrogate.page_script = "__NUXT__.state.movie.moiveList[0].title = 'a\\ud800b';";
    site.addCourse(surrogate);
    // Lists that claim a billion episodes, or a billion tracks, each one the first again.
    const std::string endless_list =
        "(l => new Proxy(l, {get: (t, k) => k === 'length' ? 1e9 : /^[0-9]+$/.test(String(k)) ? t[0] : t[k]}))";
    FixtureCourse endless = makeCourse("endless", "无尽课程", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    endless.page_script = "__NUXT__.state.movie.moiveList = " + endless_list + "(__NUXT__.state.movie.moiveList);";
    site.addCourse(endless);
    FixtureCourse tracks = makeCourse("tracks", "无尽字幕", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    tracks.page_script = "__NUXT__.state.movie.moiveList.forEach(e => { e.subList = " + endless_list + "(e.subList); });";
    site.addCourse(tracks);
    // Dialogs: one while the page loads, one after.
    FixtureCourse dialogs = makeCourse("dialogs", "对话框", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    dialogs.page_script =
        "alert('hello'); window.addEventListener('load', () => setTimeout(() => confirm('sure?'), 0));";
    site.addCourse(dialogs);
    // Escapes for the terminal in a course's name and titles, and in a script's error.
    FixtureCourse escapes = makeCourse("escapes", "课程\x1b]0;owned\x07\x1b[2J", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    escapes.page_script = "__NUXT__.state.movie.moiveList[1].title = '\\x1b[31m\\x9b1m\\r';";
    site.addCourse(escapes);
    FixtureCourse throwing = makeCourse("throwing", "出错", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    throwing.page_script = "Object.defineProperty(__NUXT__.state.movie.moiveList[0], 'title', "
                           "{get() { throw new Error('\\x1b]0;owned\\x07\\x1b[2J'); }});";
    site.addCourse(throwing);
    // A page whose first title never comes: its reading is under way until the run is interrupted.
    FixtureCourse stuck = makeCourse("stuck", "读不完", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    stuck.page_script = "Object.defineProperty(__NUXT__.state.movie.moiveList[0], 'title', {get() { for (;;) {} }});";
    site.addCourse(stuck);
    // Qualities a page names but holds no video for: Hd null, Shd empty.
    FixtureCourse null_hd = makeCourse("nullhd", "空画质", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    for (FixtureEntry& e : null_hd.entries) e.fields["mp4HdUrl"] = nullptr, e.fields["mp4ShdUrl"] = "";
    site.addCourse(null_hd);
    // Only the video with the subtitles merged in.
    FixtureCourse merged = makeCourse("merged", "合成字幕", 2, {"mp4ShareUrl"}, {"中文"});
    for (FixtureEntry& e : merged.entries) e.fields["mp4SdUrl"] = e.fields["mp4HdUrl"] = "";
    site.addCourse(merged);
    // A page whose script spins once it has loaded: every question to it waits.
    FixtureCourse spinning = makeCourse("spinning", "忙个不停", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    spinning.page_script = "window.addEventListener('load', () => setTimeout(() => { for (;;) {} }, 0));";
    site.addCourse(spinning);
    // Track names too long for a file name, alike once shortened.
    FixtureCourse long_tracks = makeCourse("longtracks", "长字幕名", 1, {"mp4SdUrl", "mp4ShareUrl"},
                                           {"中文", std::string(250, 'a'), std::string(300, 'b'), std::string(5000, 'c'),
                                            std::string(300, 'd') + "1", std::string(300, 'd') + "2"});
    site.addCourse(long_tracks);
  }

  // No input at all: a run that asked anything would fail at its first question.
  ProgramRun run(const std::vector<std::string>& args) { return ProgramFixture::run({}, args); }

  // Episode 1 of the plain course rerun with --force puts the server's file back over the user's,
  // and one more rerun finds it whole: course holds saved again each time.
  void expectForcedThenSkipped(const std::string& name, const std::string& course,
                               const std::map<std::string, std::string>& saved) {
    ProgramRun forced = run({site->listPage("plain"), "-e", "1", "--force"});
    ASSERT_EQ(forced.status, 0) << forced.out << forced.err;
    EXPECT_NE(forced.out.find(name + ": 100.0% 已完成 (done) "), std::string::npos) << forced.out;
    expectFolderHolds(course, saved);

    ProgramRun again = run({site->listPage("plain"), "-e", "1"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find(name + ": 已存在，跳过\n"), std::string::npos) << again.out;
    expectFolderHolds(course, saved);
  }

  static void expectNoDialogue(const ProgramRun& r) {
    for (const std::string& text : kDialogueTexts) EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }

  // wrong_login_said: how a run with a wrong password starts its error line ("": the proxy named as
  // unreachable).
  void expectLoginProxyRuns(const std::string& scheme, int port, const std::string& user, const std::string& password,
                            const std::string& wrong_login_said = "");
};

TEST_F(CommandLineProgram, EveryOptionIntoTheOutputFolder) {
  ProgramRun r = run({site->courseIntro("calculus"), "--episodes", "1,3-4", "--format", "1", "--quality", "hd",
                      "--workers", "2", "--output", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  expectNoDialogue(r);
  EXPECT_NE(r.out.find("课程: 单变量微积分\n检测到一共有12集\n[若下载速度太快，可能会看不到下载信息]\n"), std::string::npos)
      << r.out;
  // The closing line says where the files are.
  EXPECT_NE(r.out.find(closingLine(0, 4, fs::canonical(folder + "/out/单变量微积分").string()) + "\n"), std::string::npos)
      << r.out;

  EXPECT_EQ(filesIn(folder), std::set<std::string>{"out"});
  EXPECT_EQ(filesIn(folder + "/out"), std::set<std::string>{"单变量微积分"});
  const std::string course = folder + "/out/单变量微积分";
  expectFolderHolds(course, site->episodeFiles("calculus", {1, 3, 4}, "高清"));
}

TEST_F(CommandLineProgram, OnlyALinkTakesEveryDefault) {
  // A course: every episode in the highest quality, into the working folder.
  ProgramRun course = run({site->listPage("calculus")});
  ASSERT_EQ(course.status, 0) << course.out << course.err;
  expectNoDialogue(course);
  std::vector<int> all;
  for (int n = 1; n <= 12; ++n) all.push_back(n);
  expectFolderHolds(folder + "/单变量微积分", site->episodeFiles("calculus", all, "超清"));
  fs::remove_all(folder + "/单变量微积分");

  // A video page: the page's own video, in the highest quality it offers.
  ProgramRun page = run({site->videoPage("single", 0)});
  ASSERT_EQ(page.status, 0) << page.out << page.err;
  expectNoDialogue(page);
  expectFolderHolds(folder, site->episodeFiles("single", {1}, "高清", false));
}

TEST_F(CommandLineProgram, SeveralLinksInOneRun) {
  ProgramRun r = run({site->listPage("calculus"), site->videoPage("single", 0), "-e", "2", "-o", "下载"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(filesIn(folder + "/下载"), (std::set<std::string>{"单变量微积分", "第1讲 - 高清.mp4", "第1讲 - 中文字幕.srt"}));
  expectFolderHolds(folder + "/下载/单变量微积分", site->episodeFiles("calculus", {2}, "超清"));

  // An unrecognised link fails the run; the link after it still runs.
  fs::remove_all(folder + "/下载");
  const std::string unknown = site->base() + "/newview/movie/other";
  ProgramRun mixed = run({unknown, site->listPage("plain"), "-e", "3"});
  EXPECT_EQ(mixed.status, 1) << mixed.out << mixed.err;
  EXPECT_NE(mixed.err.find("无法识别链接网页"), std::string::npos) << mixed.err;
  EXPECT_NE(mixed.err.find(unknown), std::string::npos) << mixed.err;
  expectFolderHolds(folder + "/标清课程", site->episodeFiles("plain", {3}, "标清"));
}

TEST_F(CommandLineProgram, HostilePagesFailOnlyTheirOwnLink) {
  const std::string endless = site->listPage("endless"), tracks = site->listPage("tracks");
  ProgramRun r = run({site->listPage("surrogate"), endless, tracks, site->listPage("dialogs"), site->listPage("plain"),
                      "-e", "1", "-q", "sd"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The lone surrogate is a replacement character in the name, and the links after it run.
  std::map<std::string, std::string> repaired;
  for (const auto& [name, bytes] : site->episodeFiles("surrogate", {1}, "标清"))
    repaired[std::regex_replace(name, std::regex("第1讲"), "a\xEF\xBF\xBD" "b")] = bytes;
  expectFolderHolds(folder + "/半个字符", repaired);
  EXPECT_NE(r.err.find("错误: 页面数据超出上限 (page value over the limit): moiveList.length = 1000000000 > 10000: " + endless),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("subList.length = 1000000000 > 100: " + tracks), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  expectFolderHolds(folder + "/对话框", site->episodeFiles("dialogs", {1}, "标清"));
  expectFolderHolds(folder + "/标清课程", site->episodeFiles("plain", {1}, "标清"));
}

TEST_F(CommandLineProgram, AnInterruptWhileThePagesAreReadPrintsNothingOfItsOwn) {
  for (const int signal : {SIGINT, SIGTERM}) {
    ProgramRun r = ProgramFixture::run({}, {site->listPage("stuck")}, {}, InterruptWhen{"[若下载速度太快", signal});
    EXPECT_EQ(r.signal, signal) << r.status << r.out << r.err;
    // Not the browser that the interrupt stopped, nor anything it said.
    EXPECT_EQ(r.err, "") << signal;
    EXPECT_EQ(r.out.find("错误"), std::string::npos) << r.out;
  }
}

TEST_F(CommandLineProgram, AQualityNotOfferedSavesNothing) {
  ProgramRun r = run({site->listPage("plain"), "--quality", "shd", "--output", "out"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("shd"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("offered: sd)"), std::string::npos) << r.err;
  EXPECT_EQ(filesIn(folder), std::set<std::string>{});
}

// What --json should say of the given episodes of a fixture course, built from its description:
// the plain fields that hold a file, by the command line's quality names, and every track.
nlohmann::json expectedListing(const FixtureSite& site, const FixtureCourse& course, const std::string& link,
                               const std::vector<int>& numbers) {
  nlohmann::json episodes = nlohmann::json::array();
  for (int n : numbers) {
    const FixtureEntry& entry = course.entries.at(n - 1);
    nlohmann::json qualities = nlohmann::json::object();
    for (const char* name : {"sd", "hd", "shd", "share"}) {
      std::string field = std::string("mp4") + name + "Url";
      field[3] = static_cast<char>(std::toupper(field[3]));
      auto value = entry.fields.find(field);
      if (value != entry.fields.end() && value->second.is_string() && value->second != "")
        qualities[name] = site.mediaUrl(course.id, value->second);
    }
    nlohmann::json tracks = nlohmann::json::array();
    for (const FixtureTrack& t : entry.tracks) tracks.push_back({{"name", t.name}, {"url", site.mediaUrl(course.id, t.file)}});
    episodes.push_back({{"number", n}, {"title", entry.title}, {"qualities", qualities}, {"tracks", tracks}});
  }
  return {{"course", course.name}, {"link", link}, {"episodes", episodes}};
}

TEST_F(CommandLineProgram, JsonIsOneDocumentPerLinkAndDownloadsNothing) {
  const std::string course_link = site->courseIntro("calculus"), page_link = site->videoPage("single", 0);
  ProgramRun r = run({"--json", course_link, page_link, "-e", "2,11-12", "-o", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  const std::size_t end = r.out.find('\n');
  const nlohmann::json course = nlohmann::json::parse(r.out.substr(0, end));
  const nlohmann::json page = nlohmann::json::parse(r.out.substr(end + 1));
  EXPECT_EQ(course, expectedListing(*site, makeCourse("calculus", "单变量微积分", 12), course_link, {2, 11, 12}));
  // A list of one entry is that entry, whatever --episodes says.
  EXPECT_EQ(page, expectedListing(*site, singleVideoCourse(), page_link, {1}));
  EXPECT_EQ(filesIn(folder), std::set<std::string>{});

  // Without --episodes: a course's every episode, a video page's own one; a failed link is
  // reported on the error stream and leaves the others' documents whole.
  const std::string unknown = site->base() + "/newview/movie/other";
  ProgramRun defaults = run({site->listPage("plain"), unknown, site->videoPage("calculus", 4), "--json"});
  EXPECT_EQ(defaults.status, 1) << defaults.out << defaults.err;
  EXPECT_NE(defaults.err.find("错误: 无法识别链接网页"), std::string::npos) << defaults.err;
  const std::size_t second = defaults.out.find('\n');
  ASSERT_NE(second, std::string::npos) << defaults.out;
  FixtureCourse plain = makeCourse("plain", "标清课程", 3, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
  EXPECT_EQ(nlohmann::json::parse(defaults.out.substr(0, second)),
            expectedListing(*site, plain, site->listPage("plain"), {1, 2, 3}));
  EXPECT_EQ(nlohmann::json::parse(defaults.out.substr(second + 1)),
            expectedListing(*site, makeCourse("calculus", "单变量微积分", 12), site->videoPage("calculus", 4), {5}));
}

// --list and --json offer what -q can download: a quality held as null or empty is none, -q
// naming one says what there is, and a course of only the merged video points at -f 2.
TEST_F(CommandLineProgram, ListingAndQualityAgreeOnWhatIsOffered) {
  const std::string link = site->listPage("nullhd");
  ProgramRun json = run({"--json", link, "-e", "1"});
  ASSERT_EQ(json.status, 0) << json.out << json.err;
  const nlohmann::json listed = nlohmann::json::parse(json.out)["episodes"][0]["qualities"];
  EXPECT_EQ(listed.size(), 2u) << listed;
  EXPECT_TRUE(listed.contains("sd") && listed.contains("share")) << listed;
  ProgramRun list = run({"--list", link, "-e", "1"});
  ASSERT_EQ(list.status, 0) << list.out << list.err;
  EXPECT_NE(list.out.find("    画质 (qualities): 标清 标清（包含字幕）\n"), std::string::npos) << list.out;

  for (const std::string quality : {"hd", "shd"}) {
    ProgramRun refused = run({link, "-e", "1", "-q", quality});
    EXPECT_EQ(refused.status, 1) << quality << refused.out << refused.err;
    EXPECT_NE(refused.err.find("课程没有画质 " + quality + "，可选: sd (quality not offered; offered: sd)"),
              std::string::npos) << refused.err;
    EXPECT_EQ(filesIn(folder), std::set<std::string>{}) << quality;
  }
  ProgramRun sd = run({link, "-e", "1", "-q", "sd"});
  ASSERT_EQ(sd.status, 0) << sd.out << sd.err;
  expectFolderHolds(folder + "/空画质", site->episodeFiles("nullhd", {1}, "标清"));

  ProgramRun merged = run({site->listPage("merged"), "-e", "1"});
  EXPECT_EQ(merged.status, 1) << merged.out << merged.err;
  EXPECT_NE(merged.err.find("use -f 2"), std::string::npos) << merged.err;
  ProgramRun format2 = run({site->listPage("merged"), "-e", "1", "-f", "2"});
  ASSERT_EQ(format2.status, 0) << format2.out << format2.err;
  expectFolderHolds(folder + "/空画质", site->episodeFiles("nullhd", {1}, "标清"));
  expectFolderHolds(folder + "/合成字幕", site->episodeFiles("merged", {1}, "标清（包含字幕）"));
}

TEST_F(CommandLineProgram, ListShowsEachEpisodeForReading) {
  ProgramRun r = run({"--list", site->listPage("plain"), "-e", "1,3", site->videoPage("single", 0)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "课程: 标清课程\n"
            "链接 (link): " + site->listPage("plain") + "\n"
            "共3集，列出2集 (episodes listed: 2 of 3)\n"
            "[第1集]第1讲\n"
            "    画质 (qualities): 标清 标清（包含字幕）\n"
            "    字幕 (subtitles): 中文\n"
            "[第3集]第3讲\n"
            "    画质 (qualities): 标清 标清（包含字幕）\n"
            "    字幕 (subtitles): 中文\n"
            "\n"
            "课程: 独立视频\n"
            "链接 (link): " + site->videoPage("single", 0) + "\n"
            "共1集，列出1集 (episodes listed: 1 of 1)\n"
            "[第1集]第1讲\n"
            "    画质 (qualities): 标清 高清 标清（包含字幕）\n"
            "    字幕 (subtitles): 中文\n");
  EXPECT_EQ(filesIn(folder), std::set<std::string>{});

  // A choice that names no episode of the course fails that link; a bad value, as a usage error is.
  ProgramRun none = run({"--list", site->listPage("plain"), "-e", "7-9"});
  EXPECT_EQ(none.status, 2) << none.out << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("所选的集数不在课程中"), std::string::npos) << none.err;
}

// How many times a driver or browser was seen among this process's descendants while work ran.
int browsersSeenDuring(const std::function<void()>& work) {
  std::atomic<bool> running{true};
  std::atomic<int> browsers{0};
  std::thread watcher([&] {
    for (int i = 0; i < 60000 && running; ++i) {
      for (const auto& entry : processTree(getpid())) {
        const std::vector<std::string> args = commandLine(entry.first);
        if (!args.empty() && args[0].find("chrom") != std::string::npos) ++browsers;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  work();
  running = false;
  watcher.join();
  return browsers;
}

// The browser killed during the first link of three: the next links get a browser of their own
// and are saved whole; killed once its pages were read, the first link's downloads go on too.
TEST_F(CommandLineProgram, ABrowserKilledDuringALinkIsStartedAgainForTheNext) {
  struct Case {
    const char* what;
    std::string kill_at;  // the first request whose path starts so
    bool first_whole;
  };
  const Case cases[] = {
      {"during the downloads", "/media/paced/", true},
      {"while its page is read", "/special/sp/paced.html", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    fs::create_directory(folder);
    const std::size_t seen_before = site->seenRequests().size();
    std::atomic<bool> done{false};
    std::atomic<int> killed{0};
    std::thread killer([&] {
      // Waits for the request, then ends the browser that serves the run: the process that holds the pipe.
      for (int i = 0; i < 60000 && !done && killed == 0; ++i) {
        const std::vector<SeenRequest> seen = site->seenRequests();
        bool reached = false;
        for (std::size_t k = seen_before; k < seen.size(); ++k) reached = reached || seen[k].path.rfind(c.kill_at, 0) == 0;
        if (reached) {
          for (const auto& entry : processTree(getpid())) {
            const std::vector<std::string> args = commandLine(entry.first);
            if (std::find(args.begin(), args.end(), "--remote-debugging-pipe") != args.end() &&
                ::kill(entry.first, SIGKILL) == 0)
              ++killed;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    ProgramRun r = run({site->listPage("paced"), site->videoPage("single", 0), site->listPage("plain"), "-q", "sd"});
    done = true;
    killer.join();
    EXPECT_EQ(killed.load(), 1) << c.what;
    EXPECT_EQ(r.status, c.first_whole ? 0 : 1) << c.what << "\n" << r.out << r.err;
    for (const auto& [name, content] : site->episodeFiles("single", {1}, "标清", false))
      EXPECT_EQ(readFile(folder + "/" + name), content) << c.what << ": " << name;
    expectFolderHolds(folder + "/标清课程", site->episodeFiles("plain", {1, 2, 3}, "标清"));
    if (c.first_whole) {
      expectFolderHolds(folder + "/慢速", site->episodeFiles("paced", {1, 2}, "标清"));
    } else {
      EXPECT_NE(r.err.find(site->listPage("paced")), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(site->videoPage("single", 0)), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("bus.cc"), std::string::npos) << r.err;
    }
  }
}

TEST_F(CommandLineProgram, LimitRateQuietAndPipedProgressLines) {
  // A capped run saves the same bytes (its speed is measured in bench/, not here).
  ProgramRun capped = run({site->listPage("calculus"), "-e", "1-2", "-q", "sd", "--limit-rate", "4M"});
  ASSERT_EQ(capped.status, 0) << capped.out << capped.err;
  expectFolderHolds(folder + "/单变量微积分", site->episodeFiles("calculus", {1, 2}, "标清"));

  // --quiet: the closing line alone.
  ProgramRun quiet = run({site->listPage("plain"), "-e", "3", "--quiet"});
  ASSERT_EQ(quiet.status, 0) << quiet.out << quiet.err;
  EXPECT_EQ(quiet.out, closingLine(0, 1, fs::canonical(folder + "/标清课程").string()) + "\n");
  EXPECT_EQ(quiet.err, "");
  expectFolderHolds(folder + "/标清课程", site->episodeFiles("plain", {3}, "标清"));

  // Through a pipe, the two-second lines as they have always been, without a byte of the
  // terminal's readout.
  ProgramRun piped = run({site->listPage("paced"), "-e", "1", "-q", "sd"});
  ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
  const std::string head = "\n课程: 慢速\n检测到一共有2集\n[若下载速度太快，可能会看不到下载信息]\n";
  // Then one line of what the link came to, and the closing line.
  const std::string closing = closingLine(0, 1, fs::canonical(folder + "/慢速").string()) + "\n",
                    name = "[第1集]第1讲 - 标清.mp4: ";
  const std::size_t summary_at = piped.out.rfind("\n", piped.out.size() - closing.size() - 2) + 1;
  const std::string tail = piped.out.substr(summary_at);
  ASSERT_GT(tail.size(), closing.size()) << piped.out;
  EXPECT_EQ(tail.substr(tail.size() - closing.size()), closing) << tail;
  EXPECT_TRUE(std::regex_match(tail.substr(0, tail.size() - closing.size()),
                               std::regex("汇总 \\(summary\\): 1 个文件完成 \\(files done\\), 0 个失败 \\(failed\\), "
                                          "1\\.50 MiB, 用时 \\(time\\) [0-9:]+, 平均 \\(average\\) [0-9.]+ [KM]iB/s\n")))
      << tail;
  ASSERT_EQ(piped.out.rfind(head, 0), 0u) << piped.out;
  ASSERT_GT(piped.out.size(), head.size() + tail.size()) << "no progress line:\n" << piped.out;
  const std::string progress = piped.out.substr(head.size(), piped.out.size() - head.size() - tail.size());
  std::vector<std::string> lines = splitAll(progress.substr(0, progress.size() - 1), "\n");
  // The progress lines as they have always been, then the file named once as saved.
  ASSERT_GE(lines.size(), 2u) << piped.out;
  EXPECT_EQ(lines.back(), name + "100.0% 已完成 (done) 1.50 MiB") << piped.out;
  lines.pop_back();
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind(name, 0), 0u) << line << "\n" << piped.out;
    EXPECT_TRUE(std::regex_match(line.substr(name.size()), std::regex("[0-9]+\\.[0-9]{2}% Speed: [0-9]+\\.[0-9]{2}M/S")))
        << line;
  }
}

TEST_F(CommandLineProgram, AFailedLinkIsToldInTheUsersTerms) {
  const std::string missing = site->listPage("no-such-course");
  const std::string down = "http://127.0.0.1:" + std::to_string(closedPort()) + "/special/sp/calculus.html";
  const std::pair<std::string, std::string> cases[] = {
      {missing, "错误: 页面不存在 (HTTP 404): " + missing + "; 请检查链接"},
      {site->pageWithoutCourse(), "错误: 这个页面不是课程页面 (this page holds no course): " + site->pageWithoutCourse() +
                                      "; 请给出课程或课程视频页面的链接"},
      {down, "错误: 无法连接网站 (cannot reach the site): " + down + "; 请检查网络"},
  };
  for (const auto& [link, told] : cases) {
    ProgramRun r = run({link});
    EXPECT_EQ(r.status, 1) << link << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.rfind(told, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // The site that is down: the browser's own words come last.
  EXPECT_NE(run({down}).err.find("; 浏览器 (browser): navigation failed: net::ERR_CONNECTION_REFUSED\n"), std::string::npos);
  EXPECT_EQ(filesIn(folder), std::set<std::string>{});
}

// What came from outside (a course's name and titles, a script's error, a link in a batch file)
// reaches neither output with a control character in it.
TEST_F(CommandLineProgram, NoEscapeFromOutsideReachesTheOutputRaw) {
  writeFile(folder + "/links.txt", site->base() + "/newview/movie/other\x1b]0;owned\x07" + std::string(1, '\0') + "x\n");
  const std::vector<std::string> runs[] = {
      {"--list", site->listPage("escapes")},
      {site->listPage("escapes"), "-e", "2"},
      {site->listPage("throwing")},
      {"-a", "links.txt"},
  };
  for (const std::vector<std::string>& args : runs) {
    ProgramRun r = run(args);
    for (const std::string* stream : {&r.out, &r.err}) {
      const auto control = std::find_if(stream->begin(), stream->end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\n') || b == 0x7f;
      });
      EXPECT_EQ(control, stream->end()) << args.back() << "\n" << *stream;
      EXPECT_TRUE(isUtf8(*stream)) << args.back() << "\n" << *stream;  // no raw C1 byte
      EXPECT_EQ(stream->find("\xc2\x9b"), std::string::npos) << args.back() << "\n" << *stream;
    }
    EXPECT_NE((r.out + r.err).find("_]0;owned_"), std::string::npos) << args.back() << "\n" << r.out << r.err;
  }
}

// Two runs of one course into one folder at once: the second stops at once, naming the folder the
// first is saving into, and leaves nothing; the first ends as if alone, its lock file gone.
TEST_F(CommandLineProgram, ASecondRunIntoTheSameFolderStopsAtOnce) {
  const std::string course = folder + "/慢速", lock = course + "/" + kFolderLockName;
  ProgramRun first;
  // Slowed to some thirty seconds, so the second run reaches the folder while the first saves there,
  // even when a loaded machine makes its browser slow to start.
  std::thread running([&] { first = run({site->listPage("paced"), "-q", "sd", "--limit-rate", "100K"}); });
  bool locked = false;
  for (int i = 0; i < 600 && !locked; ++i) {  // up to a minute for the browser and the pages
    locked = fs::exists(lock);
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ProgramRun second;
  if (locked) second = run({site->listPage("paced"), "-q", "sd"});
  running.join();
  ASSERT_TRUE(locked) << first.out << first.err;
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_NE(second.err.find(kFolderInUse + "慢速/"), std::string::npos) << second.err;
  EXPECT_EQ(second.out.find("Speed"), std::string::npos) << second.out;
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  expectFolderHolds(course, site->episodeFiles("paced", {1, 2}, "标清"));
}

namespace {

// A site that takes each connection, reads its request and never answers, until it goes.
class SilentSite {
 public:
  std::string link() const { return "http://127.0.0.1:" + std::to_string(acceptor_.port()) + "/special/sp/calculus.html"; }

 private:
  LoopbackAcceptor acceptor_{"silent site", 8, [this](int fd) {
                               char taken[4096];
                               while (!acceptor_.stopping())
                                 if (waitReadable(fd) && ::read(fd, taken, sizeof taken) <= 0) return;
                             }};
};

}  // namespace

// A site that takes the connection and never answers: a waiting line while it loads, then the
// link and the wait named, status 1; never silent until a frozen-looking end.
TEST_F(CommandLineProgram, ASiteThatNeverAnswersIsToldWhileWaitedForAndEndsAtTheTimeout) {
  const SilentSite silent;
  const std::string link = silent.link();
  const struct {
    std::vector<std::string> args;
    std::string settings_file;  // "": none
  } cases[] = {
      {{link, "--timeout", "4"}, ""},
      {{link}, "--timeout 4\n--retries 2\n--retry-time 60\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(settings + "/coursedl");
    if (!c.settings_file.empty()) {
      fs::create_directories(settings + "/coursedl");
      writeFile(settings + "/coursedl/coursedl.conf", c.settings_file);
    }
    ProgramRun r = run(c.args);
    EXPECT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Through a pipe: one waiting line, not one a second.
    const std::string waiting = "正在等待网页加载 (waiting for the page to load): " + link + ", 已等 ";
    EXPECT_NE(r.out.find(waiting), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(waiting), r.out.rfind(waiting)) << r.out;
    EXPECT_EQ(r.err.rfind("错误: 网站没有回答 (the site did not answer): " + link + "; ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("等了 4 秒页面仍未加载完成 (the page did not load within 4 s)"), std::string::npos) << r.err;
  }
  fs::remove_all(settings + "/coursedl");
}

// A track name too long for a file name is shortened as a title is, the video's own name and the
// ending kept; two alike once shortened are numbered; every track is saved.
TEST_F(CommandLineProgram, LongTrackNamesAreShortenedAndEveryTrackSaved) {
  for (const std::string names : {"classic", "player"}) {
    const std::string out = folder + "/" + names;
    ProgramRun r = run({site->listPage("longtracks"), "-q", "sd", "-o", out, "--subtitle-names", names});
    EXPECT_EQ(r.status, 0) << names << "\n" << r.out << r.err;
    std::set<std::string> bodies;
    std::string video_base;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      EXPECT_LE(name.size(), 255u) << name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".mp4") video_base = name.substr(0, name.size() - 4);
      if (name.size() > 4 && name.substr(name.size() - 4) == ".srt") bodies.insert(readFile(entry.path().string()));
    }
    std::set<std::string> served;
    for (const std::string& track : {std::string("中文"), std::string(250, 'a'), std::string(300, 'b'),
                                     std::string(5000, 'c'), std::string(300, 'd') + "1", std::string(300, 'd') + "2"})
      served.insert(site->media("longtracks", "1-" + track + ".srt"));
    EXPECT_EQ(bodies, served) << names;
    ASSERT_FALSE(video_base.empty());
    if (names == "player")
      for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.path().extension() == ".srt")
          EXPECT_EQ(entry.path().filename().string().rfind(video_base + ".", 0), 0u) << entry.path();
  }
}

// --timeout bounds the page's scripts as it bounds the load: a page that spins after its load,
// and one whose data spins when read, fail at it; the next link is read whole.
TEST_F(CommandLineProgram, APageWhoseScriptSpinsEndsAtTheTimeout) {
  for (const std::string course : {"spinning", "stuck"}) {
    ProgramRun r = run({site->listPage(course), site->videoPage("single", 0), "--timeout", "3"});
    EXPECT_FALSE(r.timed_out) << course;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(site->listPage(course)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" s (--timeout)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(site->videoPage("single", 0)), std::string::npos) << r.err;
    for (const auto& [name, content] : site->episodeFiles("single", {1}, "高清", false))
      EXPECT_EQ(readFile(folder + "/" + name), content) << name;
  }
}

// The pages and the media through the proxy: every request the site saw came through it, and
// the proxy was asked for nothing else (the browser calls no home of its own).
TEST_F(CommandLineProgram, PagesAndMediaGoThroughTheProxy) {
  const auto expectProxied = [&](const CountingProxy& proxy, int site_requests, const std::string& what) {
    const std::vector<std::string> asked = proxy.requested();
    const auto seen = [&](const std::string& part) {
      return std::any_of(asked.begin(), asked.end(), [&](const std::string& a) { return a.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(seen("/special/sp/calculus.html")) << what;
    EXPECT_TRUE(seen("/newview/movie/free?pid=calculus")) << what;
    EXPECT_TRUE(seen("/media/calculus/2-mp4SdUrl.mp4")) << what;
    EXPECT_TRUE(seen("/media/calculus/2-中文.srt") || seen("/media/calculus/2-%E4%B8%AD%E6%96%87.srt")) << what;
    // Every request it was asked went to the site, and they are every request the site saw.
    std::string all;
    for (const std::string& a : asked) all += a + "\n";
    for (const std::string& a : proxy.refused()) all += a + "\n";
    const auto for_site = std::count_if(asked.begin(), asked.end(),
                                        [&](const std::string& a) { return a.rfind(site->base() + "/", 0) == 0; });
    EXPECT_EQ(for_site, static_cast<std::ptrdiff_t>(asked.size())) << what << "\n" << all;
    EXPECT_EQ(proxy.refused(), std::vector<std::string>{}) << what << "\n" << all;
    EXPECT_EQ(for_site, site_requests) << what << "\n" << all;
  };
  {
    CountingProxy proxy;
    const int before = site->requestCount();
    ProgramRun r = run({site->listPage("calculus"), "-e", "2", "-q", "sd", "--proxy", proxy.address()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectFolderHolds(folder + "/单变量微积分", site->episodeFiles("calculus", {2}, "标清"));
    expectProxied(proxy, site->requestCount() - before, "--proxy");
  }
  fs::remove_all(folder + "/单变量微积分");
  {
    // No option: http_proxy reaches both, as libcurl reads it.
    CountingProxy proxy;
    const int before = site->requestCount();
    ProgramRun r = ProgramFixture::run({}, {site->listPage("calculus"), "-e", "2", "-q", "sd"},
                                       {"http_proxy=" + proxy.address(), "no_proxy="});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectFolderHolds(folder + "/单变量微积分", site->episodeFiles("calculus", {2}, "标清"));
    expectProxied(proxy, site->requestCount() - before, "http_proxy");
  }
  // A proxy that is down: said as such, its address first, nothing fetched.
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
  const int before = site->requestCount();
  ProgramRun r = run({site->listPage("calculus"), "--proxy", closed});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("错误: 无法连接代理 (cannot reach the proxy): " + closed + ": " + site->listPage("calculus"), 0), 0u)
      << r.err;
  EXPECT_EQ(site->requestCount(), before);
}

// A login in a proxy address: as the user types it, its characters escaped.
std::string escapedForAddress(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string result = escaped;
  curl_free(escaped);
  return result;
}

// Runs through a proxy that wants a login, given in each of the ways a user gives it: the pages and
// the media through it (the site sees them come from the proxy's outgoing address), the files
// whole; a wrong password and a proxy that is down said with the proxy named; and the password
// nowhere the user or another account could read it: not in what a run prints, not in the files it
// writes, not on the browser's command line.
void CommandLineProgram::expectLoginProxyRuns(const std::string& scheme, int port, const std::string& user,
                                              const std::string& password, const std::string& wrong_login_said) {
  const std::string at = "@127.0.0.1:" + std::to_string(port);
  const std::string login = user + ":" + escapedForAddress(password);
  const std::string proxy = scheme + "://" + login + at;
  const std::string shown = scheme + "://" + user + ":***" + at;
  // The browser named through a script that keeps its arguments where the browser's account can write.
  const std::string wrapper_folder = makeTempFolder();
  fs::permissions(wrapper_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  const std::string arguments = wrapper_folder + "/arguments/browser";
  fs::create_directory(wrapper_folder + "/arguments");
  fs::permissions(wrapper_folder + "/arguments", fs::perms::all | fs::perms::sticky_bit);
  const std::string browser = wrapper_folder + "/browser";
  writeFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + arguments + "\nexec " + kSystemChromium + " \"$@\"\n");
  fs::permissions(browser, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  const auto expectNoPassword = [&](const ProgramRun& r, const std::string& what) {
    std::vector<std::pair<std::string, std::string>> texts = {{"stdout", r.out}, {"stderr", r.err},
                                                              {"browser arguments", readFile(arguments)}};
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) texts.emplace_back(entry.path().string(), readFile(entry.path().string()));
    for (const auto& [where, text] : texts)
      for (const std::string& secret : {password, escapedForAddress(password)})
        EXPECT_EQ(text.find(secret), std::string::npos) << what << ": the password in " << where << ":\n" << text;
  };
  const struct {
    const char* how;
    std::vector<std::string> args;
    std::string settings_file;  // "": none
  } ways[] = {
      {"--proxy", {site->listPage("calculus"), "-e", "2", "-q", "sd", "--proxy", proxy, "--browser", browser}, ""},
      {"the settings file", {site->listPage("calculus"), "-e", "2", "-q", "sd", "--browser", browser},
       "--proxy '" + proxy + "'\n"},
  };
  for (const auto& way : ways) {
    const std::string what = proxy + " by " + way.how;
    fs::remove_all(settings + "/coursedl");
    if (!way.settings_file.empty()) {
      fs::create_directories(settings + "/coursedl");
      writeFile(settings + "/coursedl/coursedl.conf", way.settings_file);
    }
    const std::size_t before = site->seenRequests().size();
    const ProgramRun r = run(way.args);
    ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
    expectFolderHolds(folder + "/单变量微积分", site->episodeFiles("calculus", {2}, "标清"));
    const std::vector<SeenRequest> seen = site->seenRequests();
    ASSERT_GT(seen.size(), before) << what;
    for (std::size_t i = before; i < seen.size(); ++i)
      EXPECT_EQ(seen[i].from, kProxyOutgoingAddress) << what << ": " << seen[i].path << " came around the proxy";
    expectNoPassword(r, what);
    fs::remove_all(folder + "/单变量微积分");
  }
  fs::remove_all(settings + "/coursedl");
  // The browser was told the proxy, and nothing of the login.
  EXPECT_NE(readFile(arguments).find("--proxy-server=" + (scheme == "socks5h" ? std::string("socks5") : scheme) +
                                     "://127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << readFile(arguments);
  // A wrong password, and a proxy that is not there: the proxy named, its password not.
  const std::string wrong = scheme + "://" + user + ":" + escapedForAddress("not-" + password) + at;
  const int closed = closedPort();
  const struct {
    std::string proxy;
    std::string said;
  } failures[] = {
      {wrong, wrong_login_said.empty() ? "错误: 无法连接代理 (cannot reach the proxy): " + shown + ": " : wrong_login_said},
      {scheme + "://" + login + "@127.0.0.1:" + std::to_string(closed),
       "错误: 无法连接代理 (cannot reach the proxy): " + scheme + "://" + user + ":***@127.0.0.1:" + std::to_string(closed) + ": "},
  };
  for (const auto& failure : failures) {
    const std::size_t before = site->seenRequests().size();
    const ProgramRun r = run({site->listPage("calculus"), "-e", "2", "--proxy", failure.proxy, "--browser", browser});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.rfind(failure.said, 0), 0u) << r.err;
    EXPECT_EQ(site->seenRequests().size(), before) << r.err;
    expectNoPassword(r, failure.proxy);
  }
  fs::remove_all(wrapper_folder);
}

TEST_F(CommandLineProgram, AnHttpProxyThatWantsALogin) {
  // tinyproxy takes letters, digits, "-" and "_" only; the SOCKS5 one shows escapes decoded.
  const std::string user = "coursedl", password = "Web-pw_1x";
  const std::unique_ptr<ProxyDaemon> proxy = ProxyDaemon::tinyproxy(user, password);
  // tinyproxy answers a wrong login as a site would, 401 and WWW-Authenticate, not 407: the browser
  // takes it for the site's refusal.
  expectLoginProxyRuns("http", proxy->port(), user, password,
                       "错误: 网站拒绝打开这个页面 (the site refused the page) (HTTP 401): " + site->listPage("calculus"));
  if (HasFailure()) ADD_FAILURE() << "tinyproxy:\n" << proxy->output();
}

// A proxy that answers a wrong login with 407 again, as proxies do: said as the proxy's refusal,
// not as the page's status; the right one carries the pages and the media.
TEST_F(CommandLineProgram, AProxyThatAsksAgainRefusedTheLogin) {
  CountingProxy proxy("Basic bWU6cmlnaHQtcHc=");  // me:right-pw
  const std::string at = "@127.0.0.1:" + std::to_string(proxy.port());
  ProgramRun r = run({site->listPage("calculus"), "-e", "2", "-q", "sd", "--proxy", "http://me:right-pw" + at});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectFolderHolds(folder + "/单变量微积分", site->episodeFiles("calculus", {2}, "标清"));
  fs::remove_all(folder + "/单变量微积分");
  const int before = site->requestCount();
  r = run({site->listPage("calculus"), "--proxy", "http://me:wrong-pw" + at});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err.rfind("错误: 无法连接代理 (cannot reach the proxy): http://me:***" + at + ": " + site->listPage("calculus"), 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("代理拒绝了用户名或密码 (the proxy refused the user name or password)"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("wrong-pw"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("wrong-pw"), std::string::npos) << r.err;
  EXPECT_EQ(site->requestCount(), before);
}

TEST_F(CommandLineProgram, ASocks5ProxyThatWantsALogin) {
  std::string why;
  std::optional<ScopedProxyAccount> account = ScopedProxyAccount::make(why);
  if (!account) GTEST_SKIP() << "no SOCKS5 proxy with a login: " << why;
  const std::unique_ptr<ProxyDaemon> proxy = ProxyDaemon::dante();
  for (const char* scheme : {"socks5", "socks5h"}) {
    expectLoginProxyRuns(scheme, proxy->port(), account->user(), account->password());
    if (HasFailure()) ADD_FAILURE() << "danted:\n" << proxy->output();
  }
  // The pages' requests are made by the program then: a site that never answers is still told
  // while it is waited for, and ends at the timeout.
  const SilentSite silent;
  const std::string link = silent.link();
  const ProgramRun r = run({link, "--timeout", "4", "--proxy",
                            "socks5h://" + account->user() + ":" + escapedForAddress(account->password()) +
                                "@127.0.0.1:" + std::to_string(proxy->port())});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("正在等待网页加载 (waiting for the page to load): " + link + ", 已等 "), std::string::npos) << r.out;
  EXPECT_EQ(r.err.rfind("错误: 网站没有回答 (the site did not answer): " + link + "; ", 0), 0u) << r.err;
}

TEST_F(CommandLineProgram, BadOptionsAreRefusedBeforeAnyBrowserOrRequest) {
  const int requests_before = site->requestCount();
  const std::vector<std::vector<std::string>> bad = {
      {site->listPage("calculus"), "--workers", "0"},
      {site->listPage("calculus"), "--format", "3"},
      {site->listPage("calculus"), "--quality", "8k"},
      {site->listPage("calculus"), "--episodes", "1,x"},
      {site->listPage("calculus"), "--unknown"},
      {"--output", "out"},
      {"--list", "--episodes", "x", site->listPage("calculus")},
      {"--json", "--list"},
      {site->listPage("calculus"), "--limit-rate", "fast"},
      {site->listPage("calculus"), "--progress", "bar"},
      {site->listPage("calculus"), "--proxy", "ftp://127.0.0.1:21"},
      // Bytes of another encoding in a link: a clear error, not the JSON library's.
      {site->listPage("calculus") + "\xff\xfe", "-j", "2"},
  };
  const int browsers = browsersSeenDuring([&] {
    for (const std::vector<std::string>& args : bad) {
      ProgramRun r = run(args);
      EXPECT_EQ(r.status, 2) << args[1] << "\n" << r.out << r.err;
      EXPECT_EQ(r.out, "") << args[1];
      // One error line and the usage line, not the whole help.
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1).rfind("错误: ", 0), 0u) << r.err;
      EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), std::string(kUsageLine) + "\n") << r.err;
      if (args[0].find('\xff') != std::string::npos) {
        EXPECT_NE(r.err.find("链接不是 UTF-8 文本 (the link is not UTF-8 text)"), std::string::npos) << r.err;
      }
    }
  });
  EXPECT_EQ(browsers, 0);
  EXPECT_EQ(site->requestCount(), requests_before);
  EXPECT_EQ(filesIn(folder), std::set<std::string>{});
  // The watch does see the browser of a run that goes ahead.
  EXPECT_GT(browsersSeenDuring([&] { EXPECT_EQ(run({site->videoPage("single", 0)}).status, 0); }), 0);
  EXPECT_GT(site->requestCount(), requests_before);

  ProgramRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: coursedl"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--quality"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  ProgramRun version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "coursedl " + programVersion() + "\n");
}

}  // namespace

TEST_F(CommandLineProgram, AnOutputFolderThatCannotBeUsedFailsBeforeAnyRequest) {
  writeFile(folder + "/taken", "mine");
  fs::create_directory_symlink("nowhere", folder + "/dangling");
  const std::pair<std::string, std::string> cases[] = {
      {"taken", kNotAFolder},
      {"dangling", kLinkToNothing},
      {"taken/below", "无法创建文件夹 (cannot create the folder): taken"},
  };
  const int requests_before = site->requestCount();
  const int browsers = browsersSeenDuring([&] {
    for (const auto& [output, error] : cases) {
      ProgramRun r = run({site->listPage("plain"), "-o", output});
      EXPECT_EQ(r.status, 1) << output << "\n" << r.out << r.err;
      EXPECT_EQ(r.err.rfind(std::string("错误: ") + error, 0), 0u) << output << ": " << r.err;
      EXPECT_EQ(r.out, "") << output;
    }
  });
  EXPECT_EQ(browsers, 0);
  EXPECT_EQ(site->requestCount(), requests_before);
  EXPECT_EQ(filesIn(folder), (std::set<std::string>{"taken", "dangling"}));
  EXPECT_EQ(readFile(folder + "/taken"), "mine");
}

// Another local account (nobody) plants links and folders where root saves, in a shared folder
// anyone may write into (sticky, like /tmp): root's files must never land where the account
// points them, nor in a folder it prepared. Root's own links keep working.
// Early and true: a link typed without http:// is taken, a wrong scheme or a file's name is told
// as such, and -e past the course's end is a note, or status 2 when it names no episode at all.
TEST_F(CommandLineProgram, LinksAndEpisodeChoicesAreToldInTheUsersTerms) {
  const std::string plain = site->listPage("plain");
  const std::string bare = plain.substr(std::string("http://").size());
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err_has;  // "": nothing on the error stream
    std::string out_has;
    std::vector<int> saved;  // episodes of "plain" in the folder afterwards
  } cases[] = {
      {{bare, "-e", "1"}, 0, "", kAllDownloaded, {1}},
      {{plain, "-e", "2-9"}, 0, "", "注意 (note): 所选集数超出课程的 3 集", {1, 2, 3}},
      {{plain, "-e", "4-9"}, 2, "所选的集数不在课程中：\"4-9\"，课程共 3 集", "", {1, 2, 3}},
      {{"htp://" + bare}, 1, "链接的协议不是 http 或 https (the link's scheme is not http or https): htp://", "", {1, 2, 3}},
      {{"links.txt"}, 1, "to read links from a file, use -a FILE", "", {1, 2, 3}},
  };
  for (const auto& c : cases) {
    ProgramRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.out << r.err;
    if (c.err_has.empty()) EXPECT_EQ(r.err, "") << c.args[0];
    else EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    expectFolderHolds(folder + "/标清课程", site->episodeFiles("plain", c.saved, "标清"));
  }
}

// --subtitle-names player: the subtitles under the video's own base name, byte for byte, which a
// rerun with today's names finds as there already.
TEST_F(CommandLineProgram, SubtitlesNamedForPlayersAndFoundByARerun) {
  std::map<std::string, std::string> files;
  for (const auto& [name, bytes] : site->episodeFiles("plain", {1}, "标清"))
    files[name == "[第1集]第1讲 - 中文字幕.srt" ? "[第1集]第1讲 - 标清.zh.srt" : name] = bytes;
  ASSERT_EQ(files.count("[第1集]第1讲 - 标清.zh.srt"), 1u);
  ProgramRun player = run({site->listPage("plain"), "-e", "1", "--subtitle-names", "player"});
  ASSERT_EQ(player.status, 0) << player.out << player.err;
  expectFolderHolds(folder + "/标清课程", files);
  ProgramRun classic = run({site->listPage("plain"), "-e", "1", "--progress", "lines"});
  ASSERT_EQ(classic.status, 0) << classic.out << classic.err;
  EXPECT_NE(classic.out.find("[第1集]第1讲 - 标清.zh.srt: 已存在，跳过"), std::string::npos) << classic.out;
  expectFolderHolds(folder + "/标清课程", files);
}

// A subtitle the user edited is kept at a rerun, and said so; --force puts the server's in its place;
// one as the server has it is skipped.
TEST_F(CommandLineProgram, AnEditedSubtitleIsKeptUnlessForced) {
  ProgramRun first = run({site->listPage("plain"), "-e", "1"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string course = folder + "/标清课程";
  const std::string video = "[第1集]第1讲 - 标清.mp4", track = "[第1集]第1讲 - 中文字幕.srt";
  const std::map<std::string, std::string> saved = site->episodeFiles("plain", {1}, "标清");
  const std::string edited = "1\n00:00:00,000 --> 00:00:01,000\n我改过的字幕\n";
  writeFile(course + "/" + track, edited);

  ProgramRun kept = run({site->listPage("plain"), "-e", "1"});
  ASSERT_EQ(kept.status, 0) << kept.out << kept.err;
  EXPECT_NE(kept.out.find(track + ": 已存在，与服务器的不同，保留（--force 换成服务器的） (kept: it differs from the "
                                  "server's; --force replaces it)\n"),
            std::string::npos) << kept.out;
  EXPECT_NE(kept.out.find(video + ": 已存在，跳过\n"), std::string::npos) << kept.out;
  std::map<std::string, std::string> expected = saved;
  expected[track] = edited;
  expectFolderHolds(course, expected);  // the server's copy gone again

  expectForcedThenSkipped(track, course, saved);
}

// A video the user changed (bytes added, or cut short) is kept at a rerun, and said so, from the
// server's answer about its size alone; --force fetches the server's over it.
TEST_F(CommandLineProgram, AnEditedVideoIsKeptUnlessForced) {
  ProgramRun first = run({site->listPage("plain"), "-e", "1"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string course = folder + "/标清课程";
  const std::string video = "[第1集]第1讲 - 标清.mp4";
  const std::map<std::string, std::string> saved = site->episodeFiles("plain", {1}, "标清");
  const std::string whole = saved.at(video);
  const std::string kept_line = video + ": 已存在，与服务器的不同，保留（--force 换成服务器的） (kept: it differs from "
                                        "the server's; --force replaces it)\n";
  for (const std::string& edited : {whole + "my own notes", whole.substr(0, whole.size() / 2)}) {
    SCOPED_TRACE(edited.size());
    writeFile(course + "/" + video, edited);
    ProgramRun kept = run({site->listPage("plain"), "-e", "1"});
    ASSERT_EQ(kept.status, 0) << kept.out << kept.err;
    EXPECT_NE(kept.out.find(kept_line), std::string::npos) << kept.out;
    EXPECT_EQ(kept.out.find(video + ": 100.0%"), std::string::npos) << kept.out;
    std::map<std::string, std::string> expected = saved;
    expected[video] = edited;
    expectFolderHolds(course, expected);  // no .part left beside it
  }

  expectForcedThenSkipped(video, course, saved);
}

// --no-clobber: every file already there is kept as the user left it, and the server is not asked
// for any of them; the others of the run are fetched.
TEST_F(CommandLineProgram, NoClobberKeepsEveryFileThereWithoutAskingTheServer) {
  ProgramRun first = run({site->listPage("plain"), "-e", "1"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string course = folder + "/标清课程";
  const std::string video = "[第1集]第1讲 - 标清.mp4", track = "[第1集]第1讲 - 中文字幕.srt";
  writeFile(course + "/" + track, "1\n00:00:00,000 --> 00:00:01,000\n我改过的字幕\n");
  writeFile(course + "/" + video, "cut short");
  const std::size_t before = site->seenRequests().size();
  ProgramRun kept = run({site->listPage("plain"), "-e", "1-2", "--no-clobber"});
  ASSERT_EQ(kept.status, 0) << kept.out << kept.err;
  for (const std::string& name : {video, track})
    EXPECT_NE(kept.out.find(name + ": 已存在，跳过\n"), std::string::npos) << name << "\n" << kept.out;
  EXPECT_EQ(readFile(course + "/" + track), "1\n00:00:00,000 --> 00:00:01,000\n我改过的字幕\n");
  EXPECT_EQ(readFile(course + "/" + video), "cut short");
  const std::vector<SeenRequest> seen = site->seenRequests();
  for (std::size_t i = before; i < seen.size(); ++i)
    EXPECT_EQ(seen[i].path.rfind("/media/plain/1-", 0), std::string::npos) << seen[i].path;
  // Episode 2 was not there: fetched as ever.
  std::map<std::string, std::string> expected = site->episodeFiles("plain", {2}, "标清");
  expected[video] = "cut short";
  expected[track] = "1\n00:00:00,000 --> 00:00:01,000\n我改过的字幕\n";
  expectFolderHolds(course, expected);
}

// What a logged-in browser sends: the cookies of --cookies reach the pages (through the browser)
// and the media; --header and --user-agent the media; the page's address goes as their Referer.
TEST_F(CommandLineProgram, CookiesHeadersAndRefererReachThePagesAndTheMedia) {
  writeFile(folder + "/cookies.txt", "# Netscape HTTP Cookie File\n"
                                     "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc123\n"
                                     "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tlogin\tyes\n");
  const std::size_t before = site->seenRequests().size();
  ProgramRun r = run({site->listPage("plain"), "-e", "1", "--cookies", "cookies.txt", "--header", "X-Test: 42",
                      "--user-agent", "Mozilla/5.0 (test)"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<SeenRequest> seen = site->seenRequests();
  bool page_seen = false, media_seen = false;
  for (std::size_t i = before; i < seen.size(); ++i) {
    const SeenRequest& s = seen[i];
    const bool cookies = s.cookie.find("session=abc123") != std::string::npos && s.cookie.find("login=yes") != std::string::npos;
    if (s.path == "/special/sp/plain.html") {
      page_seen = true;
      EXPECT_TRUE(cookies) << s.path << ": " << s.cookie;
    }
    if (s.path.rfind("/media/plain/", 0) == 0) {
      media_seen = true;
      EXPECT_TRUE(cookies) << s.path << ": " << s.cookie;
      EXPECT_EQ(s.x_test, "42") << s.path;
      EXPECT_EQ(s.user_agent, "Mozilla/5.0 (test)") << s.path;
      EXPECT_EQ(s.referer.rfind(site->base() + "/newview/movie/free?pid=plain", 0), 0u) << s.path << ": " << s.referer;
    }
  }
  EXPECT_TRUE(page_seen);
  EXPECT_TRUE(media_seen);
  // Without --user-agent, the media go as the browser's pages do, as its windowed self.
  const std::size_t second = site->seenRequests().size();
  ProgramRun plain = run({site->listPage("plain"), "-e", "2"});
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  std::string page_agent, media_agent;
  const std::vector<SeenRequest> after = site->seenRequests();
  for (std::size_t i = second; i < after.size(); ++i) {
    if (after[i].path == "/special/sp/plain.html") page_agent = after[i].user_agent;
    if (after[i].path.rfind("/media/plain/", 0) == 0) media_agent = after[i].user_agent;
  }
  EXPECT_NE(page_agent.find("HeadlessChrome/"), std::string::npos) << page_agent;
  EXPECT_EQ(media_agent, withoutHeadless(page_agent));
  EXPECT_EQ(media_agent.find("Headless"), std::string::npos) << media_agent;
  // A cookies file that is not there is said before anything starts.
  ProgramRun missing = run({site->listPage("plain"), "--cookies", "none.txt"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("找不到 cookies 文件 (no such cookies file): none.txt"), std::string::npos) << missing.err;
  // A value no browser takes: said before the browser, naming the file and the line, not the value.
  writeFile(folder + "/bad.txt", "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tSECRET\rX\n");
  const int requests_before = site->requestCount();
  ProgramRun bad = run({site->listPage("plain"), "--cookies", "bad.txt"});
  EXPECT_EQ(bad.status, 2) << bad.out << bad.err;
  EXPECT_NE(bad.err.find("bad.txt:2: "), std::string::npos) << bad.err;
  EXPECT_EQ(bad.err.find("SECRET"), std::string::npos) << bad.err;
  EXPECT_EQ(site->requestCount(), requests_before);
  // The links after --header are links: both are saved.
  ProgramRun two = run({site->videoPage("single", 0), "--header", "X-Test: 7", site->listPage("plain"), "-e", "1", "-o", "two"});
  EXPECT_EQ(two.status, 0) << two.out << two.err;
  EXPECT_TRUE(fs::exists(folder + "/two/标清课程")) << two.out;
  EXPECT_TRUE(fs::exists(folder + "/two/第1讲 - 高清.mp4")) << two.out;
}

// A cookies file far beyond a browser's: what a browser keeps is handed on, once, and said; the
// media requests are those of a small file, the session cookie with each.
TEST_F(CommandLineProgram, AHugeCookiesFileCostsTheRequestsNothing) {
  std::string many = "# Netscape HTTP Cookie File\n";
  for (int i = 0; i < 120000; ++i) many += ".other.example\tTRUE\t/\tFALSE\t0\tc" + std::to_string(i) + "\tv\n";
  many += "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc123\n";
  writeFile(folder + "/many.txt", many);
  writeFile(folder + "/few.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc123\n");
  std::map<std::string, std::size_t> media_requests;
  for (const std::string file : {"few.txt", "many.txt"}) {
    fs::remove_all(folder + "/标清课程");
    const std::size_t before = site->seenRequests().size();
    ProgramRun r = run({site->listPage("plain"), "-e", "1-2", "--cookies", file});
    ASSERT_EQ(r.status, 0) << file << "\n" << r.out << r.err;
    const std::vector<SeenRequest> seen = site->seenRequests();
    for (std::size_t i = before; i < seen.size(); ++i) {
      if (seen[i].path.rfind("/media/plain/", 0) != 0) continue;
      ++media_requests[file];
      EXPECT_NE(seen[i].cookie.find("session=abc123"), std::string::npos) << file << ": " << seen[i].cookie;
    }
    if (file == "many.txt")
      EXPECT_NE(r.err.find("119820 of the cookies file's cookies are repeated or beyond a browser's limits"),
                std::string::npos)
          << r.err;
  }
  EXPECT_GT(media_requests["few.txt"], 0u);
  EXPECT_EQ(media_requests["many.txt"], media_requests["few.txt"]);
}

// The page's video, which the browser would load by itself, is refused inside the browser: every
// media request the site sees is the program's own (told apart by its user agent), and the files
// still come whole, their addresses read from the page; a video page's own episode is still found
// by the video element's address.
TEST_F(CommandLineProgram, TheBrowserFetchesNoMedia) {
  const std::size_t before = site->seenRequests().size();
  ProgramRun r = run({site->listPage("preloaded"), "-e", "1-2", "--user-agent", "coursedl (test)"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectFolderHolds(folder + "/自动加载", site->episodeFiles("preloaded", {1, 2}, "标清"));
  ProgramRun page = run({site->videoPage("preloaded", 1), "-o", "page", "--user-agent", "coursedl (test)"});
  ASSERT_EQ(page.status, 0) << page.out << page.err;
  expectFolderHolds(folder + "/page", site->episodeFiles("preloaded", {2}, "标清", false));
  const std::vector<SeenRequest> seen = site->seenRequests();
  int pages = 0, media = 0;
  for (std::size_t i = before; i < seen.size(); ++i) {
    if (seen[i].path.rfind("/media/", 0) == 0) {
      ++media;
      EXPECT_EQ(seen[i].user_agent, "coursedl (test)") << "the browser fetched " << seen[i].path;
    } else {
      ++pages;
    }
  }
  EXPECT_GT(pages, 0);
  EXPECT_GE(media, 6);  // three videos and their subtitles
}

// A folder the program cannot write in (a read-only mount: root passes every mode check) fails
// the run before its browser starts: the output folder, and the working folder without -o.
TEST_F(CommandLineProgram, AFolderThatCannotBeWrittenFailsBeforeAnyBrowser) {
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace here";
  fs::create_directory(folder + "/ro");
  const std::string link = site->listPage("plain");
  // The folder made read-only in a mount namespace of the run's own, then the program (in the
  // working folder entered again, through the new mount).
  const auto readOnly = [&](const std::string& mounted, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-m", "sh", "-c",
                                 "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && cd \"$PWD\" && shift && exec \"$@\"",
                                 mounted, "--", COURSEDL_FIXTURE_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/unshare", "", folder, 60, {"XDG_CONFIG_HOME=" + settings, "TMPDIR=" + tmp}, all);
  };
  const struct {
    std::string mounted;
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {folder + "/ro", {link, "-o", "ro"}, "ro"},
      {folder, {link}, "."},
  };
  const int requests_before = site->requestCount();
  const int browsers = browsersSeenDuring([&] {
    for (const auto& c : cases) {
      ProgramRun r = readOnly(c.mounted, c.args);
      EXPECT_EQ(r.status, 1) << c.named << "\n" << r.out << r.err;
      EXPECT_EQ(r.err.rfind("错误: " + kCannotWriteFolder + c.named, 0), 0u) << r.err;
      EXPECT_EQ(r.out, "") << c.named;
    }
  });
  EXPECT_EQ(browsers, 0);
  EXPECT_EQ(site->requestCount(), requests_before);
  EXPECT_EQ(filesIn(folder + "/ro"), std::set<std::string>{});
}

// A disk smaller than the course: the video that does not fit fails at its first answer, naming
// the space it needs and the space free, with no .part; once the disk is larger the rerun ends whole.
TEST_F(CommandLineProgram, AFullDiskIsSaidWithTheSpaceNeededAndFree) {
  SmallDisk disk(folder + "/disk", "3m");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string link = site->listPage("preloaded");  // two videos of 2 MiB
  ProgramRun r = run({link, "-o", "disk"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string said = r.out + r.err;
  EXPECT_NE(said.find(bilingual("磁盘空间不足", "not enough disk space") + ": 需要 (needed) 2.00 MiB, 可用 (free) "),
            std::string::npos)
      << said;
  int parts = 0;
  for (const std::string& name : filesIn(folder + "/disk/自动加载")) parts += name.ends_with(".part");
  EXPECT_EQ(parts, 0) << "the video that does not fit leaves no .part";

  ASSERT_TRUE(disk.resize("8m"));
  ProgramRun again = run({link, "-o", "disk"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  expectFolderHolds(folder + "/disk/自动加载", site->episodeFiles("preloaded", {1, 2}, "标清"));
}

// The working folder is judged as -o . is, and the refusal names it; a browser on PATH that
// another account could change is passed over for the next one, and refused when none is left.
TEST_F(CommandLineProgram, AnotherAccountsWorkingFolderOrBrowserOnPathIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test plays a second account's folder and browser";
  const std::optional<Account> nobody = accountNamed("nobody");
  if (!nobody) GTEST_SKIP() << "no account \"nobody\" to play the second account";
  const std::string link = site->videoPage("single", 0);
  const std::string working = fs::canonical(folder).string();
  ASSERT_EQ(::chown(working.c_str(), nobody->uid, nobody->gid), 0);
  fs::permissions(working, fs::perms::all);
  for (const std::vector<std::string>& args : {std::vector<std::string>{link}, std::vector<std::string>{link, "-o", "."}}) {
    ProgramRun r = run(args);
    EXPECT_EQ(r.status, 1) << args.size() << r.out << r.err;
    EXPECT_NE(r.err.find(kOthersFolder + working + "/"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(folder), std::set<std::string>{});
  }
  ASSERT_EQ(::chown(working.c_str(), 0, 0), 0);
  fs::permissions(working, fs::perms::owner_all);

  const std::string bin = makeTempFolder(), marker = bin + "/started";
  fs::permissions(bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  const std::string planted = bin + "/chromium";
  const std::string system_path = "/usr/bin:/bin";
  struct Case {
    const char* what;
    uid_t owner;
    fs::perms mode;
  };
  const Case cases[] = {
      {"another account's", nobody->uid, fs::perms::owner_all},
      {"writable by everyone", 0, fs::perms::all},
  };
  for (const Case& c : cases) {
    writeFile(planted, "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n");
    ASSERT_EQ(::chown(planted.c_str(), c.owner, 0), 0);
    fs::permissions(planted, c.mode);
    ProgramRun r = ProgramFixture::run({}, {link, "-o", "out"}, {"PATH=" + bin + ":" + system_path});
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_FALSE(fs::exists(marker)) << c.what;
    ProgramRun none = ProgramFixture::run({}, {link}, {"PATH=" + bin});
    EXPECT_EQ(none.status, 2) << c.what << "\n" << none.out << none.err;
    EXPECT_NE(none.err.find(planted + ": " + kOthersCanWrite), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("no other browser found"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(marker)) << c.what;
  }
  fs::remove_all(bin);
  fs::remove_all(folder + "/out");
}

TEST_F(CommandLineProgram, FoldersAndLinksOfAnotherAccountAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test plays a second account's links and folders";
  const std::optional<Account> nobody = accountNamed("nobody");
  if (!nobody) GTEST_SKIP() << "no account \"nobody\" to play the second account";
  const uid_t other_uid = nobody->uid;
  const gid_t other_gid = nobody->gid;
  const std::string shared = folder + "/shared", victim = folder + "/victim", mine = folder + "/mine";
  const std::string course = "标清课程";
  const std::string first = "[第1集]第1讲 - 标清.mp4";
  const auto plantLink = [&](const std::string& at, const std::string& to) {
    fs::create_directory_symlink(to, at);
    ASSERT_EQ(::lchown(at.c_str(), other_uid, other_gid), 0);
  };
  const auto plantFolder = [&](const std::string& at) {
    fs::create_directory(at);
    writeFile(at + "/" + first, std::string(4096, 'x'));  // a planted file of the right size
    ASSERT_EQ(::chown(at.c_str(), other_uid, other_gid), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string output;
    std::string error;
    bool before_any_request;
  };
  const Case cases[] = {
      {"-o is another account's link", [&] { plantLink(shared + "/共享", victim); }, shared + "/共享", kOthersLink, true},
      // "." and ".." are steps of the same walk: the link is judged before either is taken.
      {"-o is another account's link, then /.", [&] { plantLink(shared + "/共享", victim); }, shared + "/共享/.",
       kOthersLink, true},
      {"-o is another account's link, then /..", [&] { plantLink(shared + "/共享", victim); }, shared + "/共享/..",
       kOthersLink, true},
      {"-o goes through another account's link and back", [&] { plantLink(shared + "/共享", victim); },
       shared + "/共享/../共享/./新", kOthersLink, true},
      {"-o is another account's folder", [&] { plantFolder(shared + "/共享"); }, shared + "/共享", kOthersFolder, true},
      {"-o is root's link to another account's folder",
       [&] {
         plantFolder(shared + "/theirs");
         fs::create_directory_symlink(shared + "/theirs", shared + "/共享");
       },
       shared + "/共享", kOthersFolder, true},
      {"-o is root's link to another account's link",
       [&] {
         plantLink(shared + "/theirs", victim);
         fs::create_directory_symlink("theirs", shared + "/共享");
       },
       shared + "/共享", kOthersLink, true},
      {"the course folder is another account's link", [&] { plantLink(shared + "/" + course, victim); }, shared,
       kOthersLink, false},
      {"the course folder was made by another account", [&] { plantFolder(shared + "/" + course); }, shared,
       kOthersFolder, false},
      {"-o is made inside another account's folder", [&] { plantFolder(shared + "/theirs"); }, shared + "/theirs/新",
       kOthersFolder, true},
      {"-o is made behind another account's link", [&] { plantLink(shared + "/theirs", victim); },
       shared + "/theirs/新/下载", kOthersLink, true},
  };
  for (const Case& c : cases) {
    for (const std::string& made : {shared, victim}) fs::remove_all(made);
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(victim);
    fs::permissions(victim, fs::perms::owner_all);
    c.plant();
    const int requests_before = site->requestCount();
    ProgramRun r = run({site->listPage("plain"), "-e", "1", "-o", c.output});
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("错误: ") + c.error), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out.find("已存在，跳过"), std::string::npos) << c.what << ": " << r.out;
    EXPECT_EQ(filesIn(victim), std::set<std::string>{}) << c.what;
    if (c.before_any_request) {
      EXPECT_EQ(site->requestCount(), requests_before) << c.what;
    }
    if (fs::is_directory(fs::symlink_status(shared + "/theirs"))) {
      EXPECT_EQ(filesIn(shared + "/theirs"), std::set<std::string>{first}) << c.what;
    }
  }

  // Root's own links, to a folder on "another disk": for -o and for the course folder.
  const std::string elsewhere = folder + "/elsewhere", disk = folder + "/disk";
  fs::create_directory(elsewhere);
  fs::create_directory(disk);
  fs::create_directory_symlink(elsewhere, mine);
  fs::remove_all(shared);
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  fs::create_directory_symlink(disk, shared + "/" + course);
  const std::pair<std::string, std::string> own[] = {{mine, elsewhere + "/" + course}, {shared, disk}};
  for (const auto& [output, saved] : own) {
    ProgramRun r = run({site->listPage("plain"), "-e", "1", "-o", output});
    ASSERT_EQ(r.status, 0) << output << "\n" << r.out << r.err;
    EXPECT_EQ(filesIn(saved), (std::set<std::string>{first, "[第1集]第1讲 - 中文字幕.srt"})) << output;
    EXPECT_EQ(readFile(saved + "/" + first), site->media("plain", "1-mp4SdUrl.mp4")) << output;
    EXPECT_EQ(readFile(saved + "/[第1集]第1讲 - 中文字幕.srt"), site->media("plain", "1-中文.srt")) << output;
  }
}

// Another local account (nobody) plants, in a shared folder (sticky, like /tmp), a .part of its
// own bytes and a state that claims all but its last bytes, at the name a video page's download
// into that folder takes. Root's run fails that file, naming it and its owner, leaves what was
// planted as it was, and the next link still downloads.
TEST_F(CommandLineProgram, AFileAnotherAccountPlantedFailsAloneAndStaysAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test plays a second account's files";
  const std::optional<Account> nobody = accountNamed("nobody");
  if (!nobody) GTEST_SKIP() << "no account \"nobody\" to play the second account";
  const std::string shared = folder + "/shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const std::string video = "第1讲 - 标清.mp4";
  const std::size_t size = site->media("plain", "1-mp4SdUrl.mp4").size();
  const std::map<std::string, std::string> planted = {
      {video + ".part", patterned(size, 9)},
      {video + ".part.state", formatPartState({size, {{size - 1000, size}}})},
  };
  for (const auto& [name, bytes] : planted) {
    const std::string path = shared + "/" + name;
    writeFile(path, bytes);
    ASSERT_EQ(::chown(path.c_str(), nobody->uid, nobody->gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  }

  ProgramRun r = run({site->videoPage("plain", 0), site->videoPage("plain", 1), "-o", shared});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("错误: " + othersFileText(shared + "/" + video + ".part", "nobody")), std::string::npos) << r.err;
  for (const auto& [name, bytes] : planted) EXPECT_TRUE(readFile(shared + "/" + name) == bytes) << name << " was changed";
  EXPECT_FALSE(fs::exists(shared + "/" + video));
  for (const auto& [name, bytes] : site->episodeFiles("plain", {2}, "标清", false))
    EXPECT_TRUE(fs::exists(shared + "/" + name) && readFile(shared + "/" + name) == bytes) << name;
}
