// windows_package_test.cpp: coursedl-onefile.exe of the Windows build, copied alone into an empty
// folder, runs a whole download under wine and leaves nothing in its temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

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
    for (const fs::path temp : {user.path() / "Temp", user.path() / "AppData" / "Local" / "Temp"}) {
      if (!fs::is_directory(temp, error)) continue;
      for (const auto& e : fs::directory_iterator(temp)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("coursedl-", 0) == 0 && name.rfind("coursedl-test-", 0) != 0) found.insert(e.path().string());
      }
    }
  }
  return found;
}

TEST(WindowsOnefile, WholeDownloadFromAFolderOfItsOwn) {
  ASSERT_NE(std::getenv("WINEPREFIX"), nullptr);
  adoptOrphans();
  FixtureSite site(FIXTURE_PORT);
  site.addCourse(makeCourse("onefile", "单文件课程", 2));

  const std::string base = makeTempFolder();
  for (const char* f : {"/bin", "/work"}) fs::create_directory(base + f);
  fs::copy_file(WINDOWS_BUILD_DIR "tests/coursedl-fixture-onefile.exe", base + "/bin/coursedl.exe");
  const std::string launcher = base + "/run";
  {
    std::ofstream out(launcher);
    out << "#!/bin/sh\nexec '" WINE_PROGRAM "' '" << base << "/bin/coursedl.exe'\n";
  }
  fs::permissions(launcher, fs::perms::owner_all);
  const std::set<std::string> before = programTempEntries();

  ProgramRun r = runProgram(launcher, site.listPage("onefile") + "\n\n\nall\n\n\n", base + "/work", 180);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string folder = base + "/work/单文件课程/";
  std::set<std::string> expected;
  for (int n = 1; n <= 2; ++n) {
    const std::string e = "[第" + std::to_string(n) + "集]第" + std::to_string(n) + "讲";
    expected.insert(e + " - 超清.mp4");
    expected.insert(e + " - 中文字幕.srt");
    expected.insert(e + " - 英文字幕.srt");
    EXPECT_EQ(readFile(folder + e + " - 超清.mp4"), site.media("onefile", std::to_string(n) + "-mp4ShdUrl.mp4"));
  }
  EXPECT_EQ(filesIn(base + "/work/单文件课程"), expected);
  EXPECT_EQ(filesIn(base + "/bin"), std::set<std::string>{"coursedl.exe"});
  EXPECT_EQ(programTempEntries(), before) << "an unpack folder was left behind";
  EXPECT_EQ(leftoverChildren(), std::vector<int>{}) << "a driver or browser process outlived the run";
  fs::remove_all(base);
}

}  // namespace
