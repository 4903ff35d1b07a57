// windows_package_test.cpp: coursedl-onefile.exe of the Windows build, copied alone into an empty
// folder, runs a whole download under wine and leaves nothing in its temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "fixture_site.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// What the program may leave in the wine prefix's temporary folders: wine gives Windows
// programs the prefix's own, whatever TMP says on the Linux side. The unit tests' folders
// ("coursedl-test-") are not the program's.
std::set<std::string> programTempEntries() {
  std::set<std::string> found;
  const fs::path users = fs::path(std::getenv("WINEPREFIX")) / "drive_c" / "users";
  std::error_code error;
  for (const auto& user : fs::directory_iterator(users, error)) {
    for (const fs::path& temp : {user.path() / "Temp", user.path() / "AppData" / "Local" / "Temp"}) {
      if (!fs::is_directory(temp, error)) continue;
      for (const auto& e : fs::directory_iterator(temp)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("coursedl-", 0) == 0 && name.rfind("coursedl-test-", 0) != 0) found.insert(e.path().string());
      }
    }
  }
  return found;
}

// The one-file program copied alone into bin/ of a fresh folder, and a launcher that runs it under wine.
struct CopiedOnefile {
  CopiedOnefile() {
    for (const char* f : {"/bin", "/work"}) fs::create_directory(base + f);
    fs::copy_file(WINDOWS_BUILD_DIR "tests/coursedl-fixture-onefile.exe", base + "/bin/coursedl.exe");
    std::ofstream out(launcher);
    out << "#!/bin/sh\nexec '" WINE_PROGRAM "' '" << base << "/bin/coursedl.exe'\n";
    out.close();
    fs::permissions(launcher, fs::perms::owner_all);
  }
  ~CopiedOnefile() { fs::remove_all(base); }

  std::string base = makeTempFolder();
  std::string launcher = base + "/run";
};

TEST(WindowsOnefile, WholeDownloadFromAFolderOfItsOwn) {
  ASSERT_NE(std::getenv("WINEPREFIX"), nullptr);
  adoptOrphans();
  FixtureSite site(FIXTURE_PORT);
  site.addCourse(makeCourse("onefile", "单文件课程", 2));
  CopiedOnefile copy;
  const std::set<std::string> before = programTempEntries();

  ProgramRun r = runProgram(copy.launcher, site.listPage("onefile") + "\n\n\nall\n\n\n", copy.base + "/work", 180);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string folder = copy.base + "/work/单文件课程/";
  std::set<std::string> expected;
  for (int n = 1; n <= 2; ++n) {
    const std::string e = "[第" + std::to_string(n) + "集]第" + std::to_string(n) + "讲";
    expected.insert(e + " - 超清.mp4");
    expected.insert(e + " - 中文字幕.srt");
    expected.insert(e + " - 英文字幕.srt");
    EXPECT_EQ(readFile(folder + e + " - 超清.mp4"), site.media("onefile", std::to_string(n) + "-mp4ShdUrl.mp4"));
  }
  EXPECT_EQ(filesIn(copy.base + "/work/单文件课程"), expected);
  EXPECT_EQ(filesIn(copy.base + "/bin"), std::set<std::string>{"coursedl.exe"});
  EXPECT_EQ(programTempEntries(), before) << "something was left in the temporary folder";
  EXPECT_EQ(leftoverChildren(), std::vector<int>{}) << "a driver or browser process outlived the run";
}

TEST(WindowsOnefile, CtrlCRemovesTheFolderAndEndsTheBrowser) {
  ASSERT_NE(std::getenv("WINEPREFIX"), nullptr);
  adoptOrphans();
  FixtureSite site(FIXTURE_PORT);
  site.addCourse(makeCourse("onefile", "单文件课程", 2));
  CopiedOnefile copy;
  const std::set<std::string> before = programTempEntries();
  const std::string out = copy.base + "/out";
  const WaitingProgram waiting = startWaiting(copy.launcher, copy.base + "/work", out);
  const pid_t pid = waiting.pid;
  const int input = waiting.input;
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (readFile(out).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // The first question shows once the files are unpacked; the episode question, with the browser running.
  const bool asked = waitFor("请输入公开课视频链接");
  const std::size_t unpacked = programTempEntries().size() - before.size();
  const std::string answers = site.listPage("onefile") + "\n\n\n";
  EXPECT_EQ(write(input, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  const bool browsing = waitFor("下载第几集");

  // Wine hands SIGINT to the program as Ctrl+C.
  kill(pid, SIGINT);
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 200 && ended == 0; ++i) {
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(input);
  EXPECT_TRUE(asked) << readFile(out);
  EXPECT_TRUE(browsing) << readFile(out);
  EXPECT_EQ(unpacked, 1u);
  ASSERT_EQ(ended, pid) << "the program did not end on Ctrl+C";
  // STATUS_CONTROL_C_EXIT (0xC000013A), of which a Linux parent sees the low byte.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0x3A) << "status " << status;
  EXPECT_EQ(programTempEntries(), before) << "the unpack folder outlived Ctrl+C";
  EXPECT_EQ(leftoverChildren(), std::vector<int>{}) << "the driver or browser outlived Ctrl+C";
}

}  // namespace
