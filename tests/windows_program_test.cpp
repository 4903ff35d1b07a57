// windows_program_test.cpp: coursedl.exe of the Windows build run under wine as a user would, answers
// piped in, against the fixture site, driving the Linux Chromium through the test relay it starts as
// its browser (COURSEDL_BROWSER, set by CTest), whose pipe it holds as descriptors 3 and 4.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <set>

#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

class WindowsProgram : public ProgramFixture {
 protected:
  // Its temporary folders are in the wine prefix, looked at where a test needs it.
  WindowsProgram()
      : ProgramFixture({.executable = WINE_LAUNCHERS "coursedl-fixture",
                        .timeout_s = 180,
                        .own_temporary_folder = false,
                        .windows_text = true}) {}

  static void SetUpTestSuite() {
    FixtureSite& site = openSite();
    site.addCourse(makeCourse("calculus", "单变量微积分", 6));
    site.addCourse(singleVideoCourse());
    // Names Windows refuses as they stand, and paths past the classic 260-character limit.
    FixtureCourse odd = makeCourse("odd", std::string(180, 'c') + ": 一?..", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    odd.entries[0].title = std::string(200, 't');
    odd.entries[1].title = "问答 <上>|...";
    for (FixtureEntry& e : odd.entries) e.fields["mp4HdUrl"] = e.fields["mp4ShdUrl"] = "";
    site.addCourse(odd);
    addBrokenCourse(site);
    // A page whose first title never comes: its reading is under way until the run is interrupted.
    FixtureCourse stuck = makeCourse("stuck", "读不完", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    stuck.page_script = "Object.defineProperty(__NUXT__.state.movie.moiveList[0], 'title', {get() { for (;;) {} }});";
    site.addCourse(stuck);
  }
};

TEST_F(WindowsProgram, TypicalCourseRun) {
  ProgramRun r = run({site->courseIntro("calculus"), "", "", "1,3-5", "", ""});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("课程: 单变量微积分\n检测到一共有6集\n[支持分段下载，用逗号隔开，范例：1,3-9,12-15]\n"
                       "下载第几集？(全部下载填all,当前页面填origin) (默认:下载全部):"
                       "检测到有画质 1.标清 2.高清 3.超清 请选择(默认:最高画质):"
                       "[若下载速度太快，可能会看不到下载信息]\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(kAllDownloaded + "\n" + kPauseText), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  expectFolderHolds(folder + "/单变量微积分", site->episodeFiles("calculus", {1, 3, 4, 5}, "超清"));
  EXPECT_EQ(filesIn(folder), std::set<std::string>{"单变量微积分"});
}

TEST_F(WindowsProgram, ChineseOptionsOnTheCommandLine) {
  // Windows hands main its arguments in the ANSI code page: these must come through as typed.
  ProgramRun r = run({}, {site->listPage("calculus"), "--episodes", "2", "--quality", "hd", "--output", "下载/课程们"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectFolderHolds(folder + "/下载/课程们/单变量微积分", site->episodeFiles("calculus", {2}, "高清"));
}

TEST_F(WindowsProgram, SingleVideoGoesToTheWorkingFolder) {
  ProgramRun r = run({site->videoPage("single", 0), "", "", "", ""});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("下载第几集"), std::string::npos);
  expectFolderHolds(folder, site->episodeFiles("single", {1}, "高清", false));
}

TEST_F(WindowsProgram, UnrecognisedLinkEndsWithStatusZeroAfterThePause) {
  ProgramRun r = run({"http://127.0.0.1:1/newview/movie/other", "", ""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("无法识别链接网页，无法下载\n" + kPauseText), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(WindowsProgram, MissingBrowserIsNamedBeforeAnyQuestion) {
  ProgramRun r = run({site->listPage("calculus"), "", ""}, {}, {"COURSEDL_BROWSER=C:\\nowhere\\chrome.exe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("错误: 没有找到浏览器 (no browser found): COURSEDL_BROWSER=C:\\nowhere\\chrome.exe", 0), 0u) << r.err;
}

TEST_F(WindowsProgram, TheBrowserNamedOnTheCommandLine) {
  // --browser before COURSEDL_BROWSER: the relay given on the command line, a missing one in the variable.
  ProgramRun r = run({site->videoPage("single", 0), "", "", "", ""}, {"--browser", BROWSER_RELAY},
                     {"COURSEDL_BROWSER=C:\\nowhere\\chrome.exe"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(folder + "/第1讲 - 高清.mp4"));
}

// The browsers' private folders in the wine prefix's temporary folders.
std::set<std::string> browserTempEntries() {
  std::set<std::string> found;
  const fs::path users = fs::path(std::getenv("WINEPREFIX")) / "drive_c" / "users";
  std::error_code error;
  for (const auto& user : fs::directory_iterator(users, error)) {
    for (const fs::path& temp : {user.path() / "Temp", user.path() / "AppData" / "Local" / "Temp"}) {
      if (!fs::is_directory(temp, error)) continue;
      for (const auto& e : fs::directory_iterator(temp)) {
        if (e.path().filename().string().rfind("cdl-", 0) == 0) found.insert(e.path().string());
      }
    }
  }
  return found;
}

TEST_F(WindowsProgram, CtrlCEndsTheBrowserAndRemovesItsFolder) {
  ASSERT_NE(std::getenv("WINEPREFIX"), nullptr);
  const std::set<std::string> before = browserTempEntries();
  const std::string out = folder + "/../" + fs::path(folder).filename().string() + "-out";
  const WaitingProgram waiting = startWaiting(program_.executable, folder, out);
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (readFile(out).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  const bool asked = waitFor("请输入公开课视频链接");
  const std::string answers = site->listPage("calculus") + "\n\n\n";
  EXPECT_EQ(write(waiting.input, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  // The episode question: the browser is running.
  const bool browsing = waitFor("下载第几集");
  const std::size_t running_folders = browserTempEntries().size() - before.size();

  // Wine hands SIGINT to the program as Ctrl+C.
  kill(waiting.pid, SIGINT);
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 200 && ended == 0; ++i) {
    ended = waitpid(waiting.pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ended == 0) {
    kill(waiting.pid, SIGKILL);
    waitpid(waiting.pid, &status, 0);
  }
  close(waiting.input);
  EXPECT_TRUE(asked) << readFile(out);
  EXPECT_TRUE(browsing) << readFile(out);
  EXPECT_EQ(running_folders, 1u);
  ASSERT_EQ(ended, waiting.pid) << "the program did not end on Ctrl+C";
  // STATUS_CONTROL_C_EXIT (0xC000013A), of which a Linux parent sees the low byte.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0x3A) << "status " << status;
  EXPECT_EQ(browserTempEntries(), before) << "the browser's folder outlived Ctrl+C";
  fs::remove(out);
}

TEST_F(WindowsProgram, CtrlCWhileThePagesAreReadPrintsNothingOfItsOwn) {
  // Wine hands SIGINT to the program as Ctrl+C.
  ProgramRun r = run({}, {site->listPage("stuck")}, {}, InterruptWhen{"[若下载速度太快", SIGINT});
  // STATUS_CONTROL_C_EXIT (0xC000013A), of which a Linux parent sees the low byte.
  EXPECT_EQ(r.status, 0x3A) << r.out << r.err;
  // Not the browser that Ctrl+C stopped, nor anything it said.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("错误"), std::string::npos) << r.out;
}

TEST_F(WindowsProgram, FailureInsideTheDownloadPhase) {
  // Blanks are not a worker count: the browser quits, the pause, then status 1 and the report.
  ProgramRun blanks = run({site->listPage("broken"), "  ", "", "1", ""});
  EXPECT_EQ(blanks.status, 1);
  EXPECT_NE(blanks.out.find(kPauseText), std::string::npos) << blanks.out;
  EXPECT_NE(blanks.err.find("错误: 不是整数"), std::string::npos) << blanks.err;

  // One episode's video answers 404: reported, the others complete, status 1 after the pause.
  ProgramRun r = run({site->listPage("broken"), "2", "", "", ""});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("下载失败: 坏课程/[第2集]第2讲 - 标清.mp4: HTTP 404"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kAllDownloaded), std::string::npos);
  EXPECT_NE(r.out.find(kPauseText), std::string::npos);
  expectFolderHolds(folder + "/坏课程", site->episodeFiles("broken", {1, 3}, "标清"));
}

TEST_F(WindowsProgram, NamesWindowsRefusesAndLongPaths) {
  ProgramRun r = run({site->listPage("odd"), "", "", "all", ""});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string course = folder + "/" + std::string(180, 'c') + "_ 一___";
  const std::string first = "[第1集]" + std::string(200, 't');
  ASSERT_GT((course + "/" + first + " - 中文字幕.srt").size(), 400u);
  EXPECT_EQ(filesIn(course), (std::set<std::string>{first + " - 标清.mp4", first + " - 中文字幕.srt",
                                                    "[第2集]问答 _上__... - 标清.mp4", "[第2集]问答 _上__... - 中文字幕.srt"}));
  EXPECT_EQ(readFile(course + "/" + first + " - 标清.mp4"), site->media("odd", "1-mp4SdUrl.mp4"));
}

}  // namespace
