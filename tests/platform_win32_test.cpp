// platform_win32_test.cpp: the Windows platform files: command-line quoting, UTF-8 and long paths, the
// browser's process with its pipe as descriptors 3 and 4 and its Job, and the browsers' App Paths.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "common/utf8_path.h"
#include "platform/browser_places.h"
#include "platform/folder.h"
#include "platform/output_file.h"
#include "platform/process.h"
#include "platform/text-win32.h"
#include "platform/user_file.h"

namespace fs = std::filesystem;

namespace {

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

// A .part given its whole size at its start: the written bytes stay and the end is the whole
// size's; a state is written over in place. (Wine keeps the file as a sparse Linux file, so a full
// disk cannot be shown here: the Linux test on a small tmpfs shows it.)
TEST_F(TempFolder, AReservedFileHoldsItsWholeSizeAndItsBytes) {
  const Folder held = Folder::output(folderUtf8() + "/盘");
  EXPECT_FALSE(held.removed());
  OutputFile file = OutputFile::createNew({&held, "a.mp4.part"});
  file.writeAt("kept", 4, 0);
  const std::uint64_t size = 8u << 20;
  ASSERT_GT(freeSpace(held), size);
  EXPECT_EQ(file.reserve(size), Reserved::done);
  EXPECT_EQ(file.size(), size);
  EXPECT_NO_THROW(file.allocated());
  EXPECT_EQ(file.reserve(size), Reserved::done) << "a second reservation changes nothing";
  EXPECT_EQ(file.size(), size);
  file.close();
  std::string head(4, '\0');
  std::ifstream(folder / L"盘" / L"a.mp4.part", std::ios::binary).read(head.data(), 4);
  EXPECT_EQ(head, "kept");

  writeFileAtomically({&held, "a.mp4.part.state"}, std::string(300, 'o'));
  overwriteSmallFile({&held, "a.mp4.part.state"}, "new");
  EXPECT_EQ(readSmallFile({&held, "a.mp4.part.state"}), std::optional<std::string>("new"));
}

// The folder of this test program: the Windows test children are built beside it.
std::string besideThisProgram(const std::string& name) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return utf8FromPath(fs::path(std::wstring(self, n)).parent_path() / name);
}

std::vector<std::string> ownEnvironment() { return currentEnvironment(); }

// The settings and batch files: a regular file of the user's own is read (its owner and access
// list, and its folders', as wine gives them, pass); a folder, a pipe and a file past the limit are
// refused at once.
TEST_F(TempFolder, OnlyARegularFileOfBoundedSizeIsRead) {
  const std::string settings = utf8FromPath(folder / L"设置.conf"), large = utf8FromPath(folder / L"large.txt");
  { std::ofstream(folder / L"设置.conf", std::ios::binary) << "-j 3\n"; }
  EXPECT_EQ(readUserFile(settings, FileTrust::OwnOnly), "-j 3\n");
  EXPECT_NO_THROW(requireOwnFile(settings));
  { std::ofstream(folder / L"large.txt", std::ios::binary) << std::string(kLargestUserFile + 1, '#'); }
  const std::wstring pipe_name = L"\\\\.\\pipe\\coursedl-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 2, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::pair<std::string, std::string> refused[] = {
      {folderUtf8(), kNotRegularUserFile}, {utf8FromWide(pipe_name), kNotRegularUserFile}, {large, kUserFileTooLarge}};
  for (const auto& [path, words] : refused) {
    try {
      readUserFile(path, FileTrust::Anyone);
      ADD_FAILURE() << path << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << path << ": " << e.what();
    }
  }
  CloseHandle(pipe);
}

TEST(ChildProcessTest, AMissingBrowserIsNamed) {
  try {
    ChildProcess p("C:/nowhere/chrome.exe", {"--headless"}, {ownEnvironment(), std::nullopt});
    FAIL() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("C:/nowhere/chrome.exe"), std::string::npos) << e.what();
  }
}

TEST(ChildProcessTest, StopEndsAWindowsChild) {
  // A Windows program that would wait a minute: the stop ends it, through its Job.
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::string cmd = utf8FromWide(system) + "\\cmd.exe";
  ChildProcess p(cmd, {"/c", "ping -n 60 127.0.0.1 > NUL"}, {ownEnvironment(), std::nullopt});
  EXPECT_TRUE(p.running());
  const auto start = std::chrono::steady_clock::now();
  p.stop(100);
  EXPECT_FALSE(p.running());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Messages until the pipe has whole answers for all, bounded in time.
std::string receiveAtLeast(ChildProcess& p, std::size_t size) {
  std::string got;
  for (int round = 0; round < 200 && got.size() < size; ++round) {
    const std::optional<std::string> bytes = p.receive(100);
    if (!bytes) break;
    got += *bytes;
  }
  return got;
}

TEST(ChildProcessTest, ThePipeIsTheChildsDescriptorsThreeAndFour) {
  // The child answers each NUL-ended message read on its descriptor 3 on its descriptor 4.
  ChildProcess p(besideThisProgram("pipe-echo-child.exe"), {}, {ownEnvironment(), std::nullopt});
  const std::string first = std::string("{\"id\":1}") + '\0';
  const std::string big = std::string(200000, 'x') + '\0';  // more than a pipe's buffer
  p.send(first);
  EXPECT_EQ(receiveAtLeast(p, 5 + first.size()), "echo:" + first);
  p.send(big);
  EXPECT_EQ(receiveAtLeast(p, 5 + big.size()), "echo:" + big);
  // Nothing more comes in time, and the end of its input ends it: the pipe closes.
  EXPECT_EQ(p.receive(50), std::optional<std::string>(""));
  p.stop(3000);
  EXPECT_FALSE(p.running());
}

TEST(BrowserPlaces, AppPathsPerUserComeFirst) {
  const std::string browser = besideThisProgram("pipe-echo-child.exe");
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr), ERROR_SUCCESS);
  const std::wstring value = L"\"" + wideFromUtf8(browser) + L"\"";  // some installers quote it
  RegSetValueExW(opened, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(opened);
  const std::vector<std::string> places = usualBrowserPaths();
  RegDeleteKeyW(HKEY_CURRENT_USER, key);
  // No Chrome in this prefix: the Edge entry is the first place, then the install folders.
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places.front(), browser);
  EXPECT_TRUE(isStartableFile(places.front()));
  bool edge_folder = false;
  for (const std::string& place : places) edge_folder = edge_folder || place.find("Microsoft\\Edge\\Application\\msedge.exe") != std::string::npos;
  EXPECT_TRUE(edge_folder);
  EXPECT_NE(usualBrowserPlacesText().find("App Paths"), std::string::npos);
}
