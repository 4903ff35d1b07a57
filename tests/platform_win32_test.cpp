// platform_win32_test.cpp: the Windows platform files: command-line quoting, UTF-8 and long paths,
// unpacking under GetTempPathW, and the driver process ending with its Job.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "package_format.h"
#include "platform/command_line-win32.h"
#include "platform/output_file.h"
#include "platform/package.h"
#include "platform/process.h"
#include "platform/text-win32.h"
#include "utf8_path.h"

namespace fs = std::filesystem;
namespace pf = package_format;

namespace {

// What the child's C runtime reads back from a command line.
std::vector<std::string> splitLikeTheChild(const std::string& line) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(wideFromUtf8("prog.exe " + line).c_str(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8FromWide(argv[i]));
  LocalFree(argv);
  return args;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t buffer[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, buffer);
    folder = fs::path(buffer) / ("coursedl-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(GetTickCount64()));
    fs::create_directories(folder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::string folderUtf8() const { return utf8FromPath(folder); }

  fs::path folder;
};

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(utf8FromPath(e.path().filename()));
  return names;
}

}  // namespace

TEST(CommandLine, EachArgumentComesBackAsGiven) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port=9515"},
      {"C:\\Program Files\\driver.exe", "--port=1"},
      {""},
      {"say \"hi\""},
      {"ends in backslash\\"},
      {"a\\\\b", "c\\\"d"},
      {"\\\\server\\share\\x y\\"},
      {"中文 参数", "tab\there"},
  };
  for (const auto& args : cases) {
    const std::string line = windowsCommandLine(args);
    EXPECT_EQ(splitLikeTheChild(line), args) << line;
  }
  EXPECT_EQ(windowsCommandLine({"plain", "two words"}), "plain \"two words\"");
}

TEST_F(TempFolder, ChineseNamesAndLongPathsReachTheDisk) {
  const std::string name = "[第1集]第1讲 - 超清.mp4";
  {
    const Folder here = Folder::at(folderUtf8());
    OutputFile file = OutputFile::createNew({&here, name});
    file.writeAt("bytes", 5, 0);
    file.close();
  }
  EXPECT_EQ(namesIn(folder), std::set<std::string>{name});

  // Far past 260 characters, built from relative pieces as the program builds them.
  std::string deep = folderUtf8();
  for (int i = 0; i < 12; ++i) deep += "/很长的文件夹名字" + std::string(20, 'x');
  fs::create_directories(fs::path(longPathForm(pathFromUtf8(deep))));
  const std::string path = deep + "/" + name;
  ASSERT_GT(path.size(), 300u);
  {
    const Folder deep_folder = Folder::at(deep);
    OutputFile deep_file = OutputFile::createNew({&deep_folder, name + ".part"});
    deep_file.writeAt("deep", 4, 0);
    deep_file.close();
    replaceEntry({&deep_folder, name + ".part"}, {&deep_folder, name});
    EXPECT_EQ(lookAtEntry({&deep_folder, name}).size, 4u);
  }
  {
    std::ifstream in(fs::path(longPathForm(pathFromUtf8(path))), std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "deep");
  }
  // The clean-up, deepest first through the long form (remove_all stops at the old limit under wine).
  EXPECT_TRUE(DeleteFileW(longPathForm(pathFromUtf8(path)).c_str()));
  for (fs::path level = pathFromUtf8(deep); level != folder; level = level.parent_path())
    EXPECT_TRUE(RemoveDirectoryW(longPathForm(level).c_str())) << utf8FromPath(level);
}

TEST_F(TempFolder, AFolderHeldForTheRunCannotBeRenamedOrReplaced) {
  const std::string course = folderUtf8() + "/课程";
  {
    // Made by us, so it is ours: the owner check passes for the running user.
    const Folder held = Folder::output(course);
    EXPECT_EQ(held.shown(), course + "/");
    EXPECT_FALSE(MoveFileExW(longPathForm(pathFromUtf8(course)).c_str(),
                             longPathForm(pathFromUtf8(folderUtf8() + "/别处")).c_str(), 0));
    EXPECT_FALSE(RemoveDirectoryW(longPathForm(pathFromUtf8(course)).c_str()));
    OutputFile file = OutputFile::createNew({&held, "a.mp4"});
    file.writeAt("held", 4, 0);
    file.close();
    EXPECT_THROW(Folder::output(course + "/a.mp4"), std::runtime_error);  // a file, not a folder
  }
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"课程"});
  EXPECT_EQ(namesIn(pathFromUtf8(course)), std::set<std::string>{"a.mp4"});
  // Let go, it is an ordinary folder again.
  EXPECT_TRUE(MoveFileExW(longPathForm(pathFromUtf8(course)).c_str(),
                          longPathForm(pathFromUtf8(folderUtf8() + "/别处")).c_str(), 0));
}

TEST_F(TempFolder, UnpacksUnderTheTempFolderAndRemovesIt) {
  const fs::path tmp = folder / "tmp";
  fs::create_directory(tmp);
  std::string payload;
  pf::appendFile(payload, "Resource/chromedriver.exe", 0755, "driver bytes");
  pf::appendFile(payload, "Resource/doc/说明.txt", 0644, "text");
  const fs::path program = folder / "程序.exe";
  {
    std::ofstream out(program, std::ios::binary);
    out << "program" << payload << pf::encodeTrailer(pf::trailerFor(payload, 2));
  }
  // GetTempPathW reads TMP first.
  wchar_t saved[32768];
  const DWORD had = GetEnvironmentVariableW(L"TMP", saved, 32768);
  SetEnvironmentVariableW(L"TMP", tmp.wstring().c_str());
  std::string unpacked;
  {
    UnpackedResources r(utf8FromPath(program), true);
    ASSERT_TRUE(r.unpacked());
    unpacked = r.folder();
    const fs::path root = pathFromUtf8(unpacked);
    EXPECT_EQ(utf8FromPath(root.parent_path().parent_path()), utf8FromPath(tmp)) << unpacked;
    EXPECT_EQ(utf8FromPath(root.parent_path().filename()).rfind("coursedl-", 0), 0u) << unpacked;
    std::ifstream in(pathFromUtf8(unpacked + "Resource/doc/说明.txt"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "text");
  }
  SetEnvironmentVariableW(L"TMP", had ? saved : nullptr);
  EXPECT_EQ(namesIn(tmp), std::set<std::string>{});

  // Refused before any folder is made: a payload cut short.
  {
    std::ofstream out(program, std::ios::binary | std::ios::trunc);
    out << "program" << payload.substr(0, payload.size() - 3) << pf::encodeTrailer(pf::trailerFor(payload, 2));
  }
  SetEnvironmentVariableW(L"TMP", tmp.wstring().c_str());
  EXPECT_THROW(UnpackedResources(utf8FromPath(program), true), std::runtime_error);
  SetEnvironmentVariableW(L"TMP", had ? saved : nullptr);
  EXPECT_EQ(namesIn(tmp), std::set<std::string>{});
}

TEST(ChildProcessTest, AMissingDriverIsNamed) {
  try {
    ChildProcess p("C:/nowhere/Resource/chromedriver.exe", {"--port=1"});
    FAIL() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("C:/nowhere/Resource/chromedriver.exe"), std::string::npos) << e.what();
  }
}

TEST(ChildProcessTest, StopEndsAWindowsChild) {
  // A Windows program that would wait a minute: the stop ends it, through its Job.
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::string cmd = utf8FromWide(system) + "\\cmd.exe";
  ChildProcess p(cmd, {"/c", "ping -n 60 127.0.0.1 > NUL"});
  EXPECT_TRUE(p.running());
  const auto start = std::chrono::steady_clock::now();
  p.stop(100);
  EXPECT_FALSE(p.running());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}
