// windows_program_test.cpp: coursedl.exe of the Windows build run under wine as a user would, answers
// piped in, against the fixture site, driving the Linux Chromium through the test relay it starts as
// its browser (COURSEDL_BROWSER, set by CTest), whose pipe it holds as descriptors 3 and 4.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <set>

#include "common/text.h"
#include "program_fixture.h"
#include "program_scenarios.h"

namespace fs = std::filesystem;

namespace {

class WindowsProgram : public ProgramFixture {
 protected:
  // Its temporary folders are in the wine prefix, looked at where a test needs it.
  WindowsProgram()
      : ProgramFixture({.executable = WINE_LAUNCHERS "coursedl-fixture",
                        .timeout_s = 180,
                        .own_temporary_folder = false,
                        .windows_text = true,
                        .missing_browser = "C:\\没有的\\chrome.exe",  // read as wide text, not the ANSI code page
                        .named_browser = BROWSER_RELAY}) {}

  static void SetUpTestSuite() {
    FixtureSite& site = openSite();
    addScenarioCourses(site);
    // Names Windows refuses as they stand, and paths past the classic 260-character limit.
    FixtureCourse odd = makeCourse("odd", std::string(180, 'c') + ": 一?..", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    odd.entries[0].title = std::string(200, 't');
    odd.entries[1].title = "问答 <上>|...";
    for (FixtureEntry& e : odd.entries) e.fields["mp4HdUrl"] = e.fields["mp4ShdUrl"] = "";
    site.addCourse(odd);
    // A page whose first title never comes: its reading is under way until the run is interrupted.
    FixtureCourse stuck = makeCourse("stuck", "读不完", 2, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    stuck.page_script = "Object.defineProperty(__NUXT__.state.movie.moiveList[0], 'title', {get() { for (;;) {} }});";
    site.addCourse(stuck);
    // The courses the banner's example links, and so the examples of --help, name.
    addDemoCourses(site);
  }
};

// The runs the Linux program makes too.
class WindowsProgramScenarios : public WindowsProgram, public testing::WithParamInterface<ProgramScenario> {};
TEST_P(WindowsProgramScenarios, Run) { runScenario(GetParam()); }
INSTANTIATE_TEST_SUITE_P(BothPrograms, WindowsProgramScenarios, testing::ValuesIn(programScenarios()), scenarioName);

TEST_F(WindowsProgram, ChineseOptionsOnTheCommandLine) {
  // Windows hands main its arguments in the ANSI code page: these must come through as typed.
  ProgramRun r = run({}, {site->listPage("calculus"), "--episodes", "2", "--quality", "hd", "--output", "下载/课程们"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectFolderHolds(folder + "/下载/课程们/单变量微积分", site->episodeFiles("calculus", {2}, "高清"));
}

TEST_F(WindowsProgram, AFileDroppedOnTheProgramWithAChineseName) {
  // Explorer hands over the dropped file's whole path as the only argument.
  writeFile(folder + "/课程 链接.txt", "\xEF\xBB\xBF# 要下载的\r\n" + site->listPage("calculus") + "\r\n");
  std::string dropped = "Z:" + folder + "/课程 链接.txt";
  std::replace(dropped.begin(), dropped.end(), '/', '\\');
  ProgramRun r = run({}, {dropped});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The window stays open at the end, to be read.
  EXPECT_NE(r.out.find(kAllDownloaded + "; 文件在 (files in): Z:\\"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\\单变量微积分\n" + kPauseText), std::string::npos) << r.out;
  expectFolderHolds(folder + "/单变量微积分", site->episodeFiles("calculus", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "超清"));
}

// The program reads the cookies file itself: Windows' C library would not open a UTF-8 name, and a
// Chinese one is outside the code page of most systems. Its cookies reach the media requests.
TEST_F(WindowsProgram, CookiesFromAFileWithAChineseName) {
  writeFile(folder + "/登录 cookies.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc123\r\n");
  const std::size_t before = site->seenRequests().size();
  ProgramRun r = run({}, {site->listPage("calculus"), "-e", "1", "--cookies", "登录 cookies.txt"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<SeenRequest> seen = site->seenRequests();
  bool media = false;
  for (std::size_t i = before; i < seen.size(); ++i) {
    if (seen[i].path.rfind("/media/calculus/", 0) != 0) continue;
    media = true;
    EXPECT_NE(seen[i].cookie.find("session=abc123"), std::string::npos) << seen[i].path << ": " << seen[i].cookie;
  }
  EXPECT_TRUE(media);
}

// The examples of --help typed at a cmd prompt, as a Windows user copies them: in the folder that
// holds coursedl.exe, which cmd finds there by its name.
TEST_F(WindowsProgram, EveryExampleOfHelpRunsInCmd) {
  const ProgramRun help = run({}, {"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  std::vector<std::string> examples;
  const std::size_t start = help.out.find("示例 (examples):\n");
  ASSERT_NE(start, std::string::npos) << help.out;
  for (const std::string& line : splitAll(help.out.substr(start), "\n")) {
    if (line.rfind("  coursedl ", 0) == 0) examples.push_back(line.substr(2));
    else if (line.empty() && !examples.empty()) break;
  }
  ASSERT_FALSE(examples.empty()) << help.out;
  fs::copy_file(WINDOWS_BUILD_DIR "tests/coursedl-fixture.exe", folder + "/coursedl.exe");
  writeFile(folder + "/links.txt", site->listPage("singlevariablecalculus") + "\r\n");
  for (const std::string& example : examples) {
    // cmd reading its input as typed lines: %2F in a link stays as it is, unlike in a batch file.
    const ProgramRun r = runProgram(WINE_PROGRAM, example + "\r\nexit %ERRORLEVEL%\r\n", folder, program_.timeout_s, {},
                                    {"cmd"});
    EXPECT_EQ(r.status, 0) << example << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
    EXPECT_NE(r.out.find(kAllDownloaded), std::string::npos) << example << "\n" << r.out;
  }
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
  int status = 0;
  pid_t ended = 0;
  // A program that has ended will print nothing more: the wait ends with it.
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (readFile(out).find(text) != std::string::npos) return true;
      if (ended == 0) ended = waitpid(waiting.pid, &status, WNOHANG);
      if (ended != 0) return readFile(out).find(text) != std::string::npos;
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
  if (ended == 0) kill(waiting.pid, SIGINT);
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
