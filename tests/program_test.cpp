// program_test.cpp: the built program run as a user would, replies piped in, against the fixture site.
#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <fstream>
#include <set>

#include "download/part_state.h"
#include "program_fixture.h"
#include "program_scenarios.h"

namespace fs = std::filesystem;

namespace {

class Program : public ProgramFixture {
 protected:
  Program() : ProgramFixture(fixtureProgram()) {}

  static void SetUpTestSuite() {
    FixtureSite& site = openSite();
    addScenarioCourses(site);

    // Hostile pages: names that steer the terminal or are too long, tracks that clash once made
    // path-safe, and a list that shrinks while it is read.
    FixtureCourse names = makeCourse("names", "\x1b[31m课程\x1b]0;title\x07\xe2\x80\xae名", 2, {"mp4SdUrl", "mp4ShareUrl"}, {});
    std::string long_title;
    for (int i = 0; i < 100; ++i) long_title += "长";
    names.entries[0].title = "\x1b[2J" + long_title;
    names.entries[1].title = "第2讲\r\n\xe2\x81\xa6";
    for (FixtureEntry& e : names.entries) {
      e.fields["mp4HdUrl"] = e.fields["mp4ShdUrl"] = "";
      e.tracks = {{"中/英", "a.srt"}, {"中_英", "b.srt"}};
    }
    site.addCourse(names);
    // Paced, so a run can be interrupted midway.
    FixtureCourse paced = makeCourse("paced", "慢课程", 2, {"mp4SdUrl"}, {"中文"});
    paced.media_size = 400 * 1024;
    paced.bytes_per_second = 100 * 1024;
    site.addCourse(paced);
    FixtureCourse shrinking = makeCourse("shrinking", "变化的课程", 3);
    shrinking.list_shrinks_after_src_read = true;
    site.addCourse(shrinking);
  }
};

// The runs the Windows program makes too.
class ProgramScenarios : public Program, public testing::WithParamInterface<ProgramScenario> {};
TEST_P(ProgramScenarios, Run) { runScenario(GetParam()); }
INSTANTIATE_TEST_SUITE_P(BothPrograms, ProgramScenarios, testing::ValuesIn(programScenarios()), scenarioName);

TEST_F(Program, BadLinksFailAfterTheQuestionsAndEndTheBrowserStartedMeanwhile) {
  // The browser starts as the program does; a bad link ends it like any way out (TearDown finds
  // no process and nothing in the temporary folder).
  const std::pair<std::string, std::string> bad[] = {
      {"http://127.0.0.1/special/x", "http://127.0.0.1/special/x"},
      // Bytes of another encoding, piped in (a link saved in GBK): a clear error, not the JSON
      // library's "invalid UTF-8 byte" from the browser's request.
      {"http://127.0.0.1:1/special/sp/\xff\xfe.html", "错误: 链接不是 UTF-8 文本 (the link is not UTF-8 text)\n"},
      // The dialogue tells a missing page as the run of links does.
      {site->listPage("no-such-course"), "错误: 页面不存在 (HTTP 404): " + site->listPage("no-such-course") + "; "},
  };
  for (const auto& [link, error] : bad) {
    ProgramRun r = run({link, "", ""});
    EXPECT_EQ(r.status, 1) << link;
    EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("json"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("请选择影片格式"), std::string::npos) << "the questions come first\n" << r.out;
    EXPECT_EQ(r.out.find(kPauseText), std::string::npos);
  }
}

// A browser wrapper that notes its start and its environment, then runs the system's Chromium.
struct NotingBrowser {
  NotingBrowser() {
    folder = makeTempFolder();
    // The browser may run as another account (as root): it must reach the script and write its notes.
    // Sticky, as /tmp is: others may add their notes but not replace the script, which is run only so.
    chmod(folder.c_str(), 01777);
    script = folder + "/noting-browser";
    writeFile(script, "#!/bin/sh\necho started >> " + folder + "/started\nenv > " + folder + "/env\nexec " +
                          kSystemChromium + " \"$@\"\n");
    chmod(script.c_str(), 0755);
  }
  ~NotingBrowser() { fs::remove_all(folder); }
  int starts() const {
    const std::string notes = fs::exists(folder + "/started") ? readFile(folder + "/started") : "";
    return static_cast<int>(std::count(notes.begin(), notes.end(), '\n'));
  }
  std::string folder, script;
};

// The inodes of the TCP sockets that listen, from /proc/net/tcp and tcp6.
std::set<std::string> listeningSockets() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(readFile(table));
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
      if (f.size() > 9 && f[3] == "0A") inodes.insert(f[9]);  // 0A: LISTEN
    }
  }
  return inodes;
}

TEST_F(Program, NoProcessOfTheRunListensAndTheBrowserGetsNoneOfOurVariables) {
  NotingBrowser browser;
  ProgramRun r;
  std::thread running([&] {
    r = run({site->listPage("paced"), "", "", "all", "1", ""}, {},
            {"COURSEDL_BROWSER=" + browser.script, "COURSEDL_PLANTED=planted-secret"});
  });
  // Sampled while the run goes on: every process under this one but this one (whose fixture site listens).
  std::set<std::string> listening_fds;
  int processes_seen = 0;
  for (int round = 0; round < 200 && processes_seen < 1000; ++round) {  // up to about 40 s
    const std::set<std::string> listening = listeningSockets();
    const std::map<int, ProcStat> tree = processTree(getpid());
    for (const auto& [pid, stat] : tree) {
      if (pid == getpid()) continue;
      // A child forked but not yet turned into its program is still this test, with its sockets.
      std::error_code exe_ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", exe_ec) == fs::read_symlink("/proc/self/exe", exe_ec))
        continue;
      ++processes_seen;
      std::error_code ec;
      for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(fd.path(), link_ec).string();
        if (target.rfind("socket:[", 0) == 0 && listening.count(target.substr(8, target.size() - 9)))
          listening_fds.insert(commandLine(pid).empty() ? std::to_string(pid) : commandLine(pid).front());
      }
    }
    if (tree.size() == 1 && round > 10) break;  // the run is over
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  running.join();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_GT(processes_seen, 3) << "the run was not seen";
  EXPECT_EQ(listening_fds, std::set<std::string>{}) << "a process of the run listens on a TCP port";
  EXPECT_EQ(browser.starts(), 1);
  const std::string env = readFile(browser.folder + "/env");
  EXPECT_EQ(env.find("COURSEDL_PLANTED"), std::string::npos) << env;
  EXPECT_EQ(env.find("planted-secret"), std::string::npos) << env;
  EXPECT_NE(env.find("PATH="), std::string::npos) << env;
}

TEST_F(Program, ABrowserUnderALongTemporaryFolder) {
  NotingBrowser browser;
  // 70 characters: the browser's socket would not fit under it.
  std::string long_tmp = tmp + "/";
  long_tmp += std::string(70 - long_tmp.size(), 'x');
  fs::create_directories(long_tmp);
  chmod(long_tmp.c_str(), 01777);
  chmod(tmp.c_str(), 0755);
  ProgramRun r = run({site->videoPage("single", 0), "", "", "", ""}, {},
                     {"TMPDIR=" + long_tmp, "COURSEDL_BROWSER=" + browser.script});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(browser.starts(), 1);
  EXPECT_TRUE(fs::exists(folder + "/第1讲 - 高清.mp4"));
  EXPECT_EQ(filesIn(long_tmp), std::set<std::string>{});
  fs::remove_all(long_tmp);
}

TEST_F(Program, CurrentPageOfACourseIsFoundByItsAddress) {
  // The third page plays its Sd address; "origin" downloads that entry alone, in the chosen quality.
  ProgramRun r = run({site->videoPage("calculus", 2), "2", "1", "", "1", ""});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("(默认:当前页面):"), std::string::npos);
  expectFolderHolds(folder, site->episodeFiles("calculus", {3}, "标清", false));
}

TEST_F(Program, FormatTwoTakesTheMergedVideo) {
  ProgramRun r = run({site->listPage("calculus"), "3", "2", "12", ""});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("检测到有画质"), std::string::npos);
  EXPECT_EQ(readFile(folder + "/单变量微积分/[第12集]第12讲 - 标清（包含字幕）.mp4"), site->media("calculus", "12-mp4ShareUrl.mp4"));
}

TEST_F(Program, QualityReplyThatIsNoNumberFailsBeforeDownloading) {
  ProgramRun r = run({site->listPage("calculus"), "", "", "all", "best", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("best"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find(kPauseText), std::string::npos);  // no pause before the download phase
  EXPECT_EQ(filesIn(folder), std::set<std::string>{});
}

TEST_F(Program, NoWorkersOrACourseNameTakenByAFileFailBeforeAnyJob) {
  // No workers at all, and a course name taken by a file: failures on this thread, before any job.
  ProgramRun none = run({site->listPage("calculus"), "0", "", "1", "", ""});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("至少为 1"), std::string::npos) << none.err;
  EXPECT_NE(none.out.find(kPauseText), std::string::npos);
  { std::ofstream taken(folder + "/单变量微积分"); taken << "mine"; }
  ProgramRun file = run({site->listPage("calculus"), "", "", "1", "", ""});
  EXPECT_EQ(file.status, 1);
  EXPECT_NE(file.err.find("单变量微积分"), std::string::npos) << file.err;
  EXPECT_EQ(readFile(folder + "/单变量微积分"), "mine");
  fs::remove(folder + "/单变量微积分");
}

TEST_F(Program, HostileNamesReachNeitherTheTerminalNorTheDiskRaw) {
  ProgramRun r = run({site->listPage("names"), "", "", "", ""});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string bad : {"\x1b", "\x07", "\r", "\xe2\x80\xae", "\xe2\x81\xa6"})
    EXPECT_EQ(r.out.find(bad), std::string::npos) << "raw control in the output";
  const std::string course = "_[31m课程_]0;title__名";
  EXPECT_NE(r.out.find("课程: " + course + "\n"), std::string::npos) << r.out;
  const std::set<std::string> files = filesIn(folder + "/" + course);
  EXPECT_EQ(files.size(), 6u);  // per episode: the video and both clashing tracks
  EXPECT_TRUE(files.count("[第2集]第2讲___ - 中_英字幕.srt"));
  EXPECT_TRUE(files.count("[第2集]第2讲___ - 中_英 (2)字幕.srt"));
  EXPECT_EQ(readFile(folder + "/" + course + "/[第2集]第2讲___ - 中_英 (2)字幕.srt"), site->media("names", "b.srt"));
  for (const std::string& f : files) EXPECT_LE(f.size(), 255u) << f;
}

TEST_F(Program, AListThatChangesWhileReadIsAFailureNotACrash) {
  ProgramRun r = run({site->videoPage("shrinking", 2), "", "", "", ""});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("列表在读取期间变了"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find(kAllDownloaded), std::string::npos);
}

TEST_F(Program, AnEpisodeChoiceOfNoEpisodeFails) {
  for (const std::string reply : {"99", "2-1", "0"}) {
    ProgramRun r = run({site->listPage("broken"), "", "2", reply});
    EXPECT_EQ(r.status, 1) << reply << r.out;
    EXPECT_NE(r.err.find("课程共 3 集"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kAllDownloaded), std::string::npos) << reply;
  }
}

TEST_F(Program, EndOfInputAtAQuestionFails) {
  ProgramRun r = run({site->listPage("calculus")});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
}

TEST_F(Program, InterruptedRunLeavesPartFilesThatTheNextRunFinishes) {
  const std::vector<std::string> replies = {site->listPage("paced"), "", "", "all", "1", ""};
  // Interrupted once a progress line shows: both videos are under way.
  ProgramRun first = run(replies, {}, {}, InterruptWhen{"Speed:"});
  EXPECT_EQ(filesIn(tmp), std::set<std::string>{}) << "the browser's temporary folder goes on an interrupt too";
  EXPECT_EQ(first.signal, SIGINT) << first.out << first.err;
  EXPECT_EQ(first.out.find(kAllDownloaded), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find("下载失败"), std::string::npos) << first.out;
  const std::string course = folder + "/慢课程";
  const std::string video = "[第1集]第1讲 - 标清.mp4";
  EXPECT_FALSE(fs::exists(course + "/" + video));
  ASSERT_TRUE(fs::exists(course + "/" + video + ".part"));
  // The .part holds the whole size from its start; its state says how much of it was received.
  const std::string media = site->media("paced", "1-mp4SdUrl.mp4");
  EXPECT_EQ(fs::file_size(course + "/" + video + ".part"), media.size());
  const std::optional<PartState> state = parsePartState(readFile(course + "/" + video + ".part.state"));
  ASSERT_TRUE(state);
  const std::uint64_t had = state->missing.empty() ? media.size() : state->missing.front().begin;
  EXPECT_GT(had, 0u);
  EXPECT_EQ(readFile(course + "/" + video + ".part").substr(0, had), media.substr(0, had));

  ProgramRun second = run(replies);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  const std::map<std::string, std::string> whole = site->episodeFiles("paced", {1, 2}, "标清");
  expectFolderHolds(course, whole);

  // A third run finds every file whole: one line each, and the run is a success.
  ProgramRun third = run(replies);
  ASSERT_EQ(third.status, 0) << third.out << third.err;
  for (const auto& [f, bytes] : whole) EXPECT_NE(third.out.find(f + ": 已存在，跳过\n"), std::string::npos) << third.out;
  EXPECT_EQ(third.out.find("Speed:"), std::string::npos) << third.out;
  expectFolderHolds(course, whole);
}

}  // namespace
