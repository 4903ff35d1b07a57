// windows_zip_test.cpp: the Windows zip as a user gets it: made by ./package.sh on a fresh copy of the
// checkout (the package_made test), holding coursedl.exe and the README; the exe unpacked from it runs
// under wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "app/command_line.h"
#include "test_support.h"

namespace fs = std::filesystem;

TEST(WindowsZip, HoldsTheProgramAndTheReadmeAndTheProgramRuns) {
  const std::string folder = makeTempFolder();
  const std::string top = "coursedl-" + programVersion() + "-windows-x64";
  const std::string zip = PACKAGES_DIR + top + ".zip";
  ASSERT_TRUE(fs::exists(zip)) << "package_made made no " << zip;

  ProgramRun listed = runProgram("/usr/bin/unzip", "", folder, 60, {}, {"-Z1", zip});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::set<std::string> files;
  std::istringstream in(listed.out);
  for (std::string line; std::getline(in, line);)
    if (line.back() != '/') files.insert(line);
  EXPECT_EQ(files, (std::set<std::string>{top + "/coursedl.exe", top + "/README.txt"}));

  ASSERT_EQ(runProgram("/usr/bin/unzip", "", folder, 60, {}, {"-q", zip}).status, 0);
  // For Notepad and a Windows console: a UTF-8 signature, Windows line endings, both languages,
  // and what to have installed.
  const std::string readme = readFile(folder + "/" + top + "/README.txt");
  EXPECT_EQ(readme.rfind("\xEF\xBB\xBF", 0), 0u);
  std::size_t lf = 0, crlf = 0;
  for (std::size_t i = 0; i < readme.size(); ++i)
    if (readme[i] == '\n') ++lf, crlf += i > 0 && readme[i - 1] == '\r';
  EXPECT_GT(lf, 10u);
  EXPECT_EQ(crlf, lf);
  for (const char* text : {"需要安装", "What to have installed", "Chrome", "Edge", "双击", "double-click", "--help",
                           programVersion().c_str()})
    EXPECT_NE(readme.find(text), std::string::npos) << text;

  ProgramRun version =
      runProgram(WINE_PROGRAM, "", folder, 120, {}, {folder + "/" + top + "/coursedl.exe", "--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "coursedl " + programVersion() + "\r\n");
  fs::remove_all(folder);
}
