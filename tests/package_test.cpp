// package_test.cpp: the one-file executable: its payload format, unpacking and clean-up, and whole runs of the packaged program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "build_settings.h"
#include "fixture_site.h"
#include "package_format.h"
#include "platform/package.h"
#include "test_support.h"
#include "resources.h"

namespace fs = std::filesystem;
namespace pf = package_format;

namespace {

// Unpack folders left in a temporary folder. Only ours count: Chromium keeps its own
// temporary folders there too.
std::set<std::string> unpackFolders(const std::string& tmp) {
  std::set<std::string> ours;
  for (const std::string& name : filesIn(tmp)) {
    if (name.rfind("coursedl-", 0) == 0) ours.insert(name);
  }
  return ours;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets TMPDIR for the unpack code in this process, and puts it back afterwards.
struct TmpdirScope : ScopedEnv {
  explicit TmpdirScope(const std::string& dir) : ScopedEnv("TMPDIR", dir.c_str()) {}
};

TEST(ResourceFolder, UnpackedProgramUsesTheBuildTimeFolder) {
  // The plain program carries nothing: it unpacks nothing and keeps the build-time folder.
  UnpackedResources plain(COURSEDL_FIXTURE_EXE, false);
  EXPECT_FALSE(plain.unpacked());
  EXPECT_EQ(plain.folder(), "");
  EXPECT_EQ(resourceDir(), BUILD_RESOURCE_DIR);
  EXPECT_EQ(resourceDir(), builtResourceDir());
  EXPECT_EQ(driverPath(), resourceDir() + "Resource/chromedriver");

  setUnpackedResourceDir("/some/unpacked");
  EXPECT_EQ(resourceDir(), "/some/unpacked/");
  EXPECT_EQ(driverPath(), "/some/unpacked/Resource/chromedriver");
  setUnpackedResourceDir("");
  EXPECT_EQ(resourceDir(), BUILD_RESOURCE_DIR);

  // A build that must carry its resources refuses a file without them.
  EXPECT_THROW(UnpackedResources(COURSEDL_FIXTURE_EXE, true), std::runtime_error);
}

// Unpacking hand-made payloads, in a private TMPDIR.
class HandMadePayload : public testing::Test {
 protected:
  void SetUp() override {
    base = makeTempFolder();
    tmp = base + "/tmp";
    fs::create_directory(tmp);
    tmpdir = std::make_unique<TmpdirScope>(tmp);
  }
  void TearDown() override {
    tmpdir.reset();
    fs::remove_all(base);
  }

  struct Entry {
    std::string name;
    std::uint32_t mode;
    std::string bytes;
  };

  // A file that is some bytes standing for a program, then the payload, then a trailer.
  std::string pack(const std::vector<Entry>& entries, std::uint32_t version = pf::kVersion) {
    std::string payload;
    for (const Entry& e : entries) pf::appendFile(payload, e.name, e.mode, e.bytes);
    pf::Trailer trailer = pf::trailerFor(payload, static_cast<std::uint32_t>(entries.size()));
    trailer.version = version;
    const std::string path = base + "/program";
    writeFile(path, "not really a program\n" + payload + pf::encodeTrailer(trailer));
    return path;
  }

  std::string unpackError(const std::string& executable) {
    try {
      UnpackedResources r(executable, true);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  std::string base;
  std::string tmp;
  std::unique_ptr<TmpdirScope> tmpdir;
};

TEST_F(HandMadePayload, UnpacksIntoAPrivateFolderThatGoesWithTheObject) {
  const std::string driver = "#!/bin/sh\necho driver\n";
  const std::string executable = pack({{"Resource/chromedriver", 0755, driver},
                                       {"Resource/doc/read me.txt", 0644, "text"},
                                       {"top.bin", 0600, std::string("\0\x01\xff", 3)}});
  std::string folder;
  {
    UnpackedResources r(executable, true);
    ASSERT_TRUE(r.unpacked());
    folder = r.folder();
    ASSERT_EQ(folder.rfind(tmp + "/coursedl-", 0), 0u) << folder;
    ASSERT_EQ(folder.back(), '/');
    EXPECT_EQ(folder.size(), tmp.size() + std::string("/coursedl-XXXXXX/").size());  // a mkdtemp name
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(readFile(folder + "Resource/chromedriver"), driver);
    EXPECT_EQ(modeOf(folder + "Resource/chromedriver"), 0755u);
    EXPECT_EQ(access((folder + "Resource/chromedriver").c_str(), X_OK), 0);
    EXPECT_EQ(readFile(folder + "Resource/doc/read me.txt"), "text");
    EXPECT_EQ(modeOf(folder + "Resource/doc/read me.txt"), 0644u);
    EXPECT_EQ(readFile(folder + "top.bin"), std::string("\0\x01\xff", 3));
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"Resource", "top.bin"}));
    // Whatever else appears in the folder goes too.
    writeFile(folder + "Resource/driver.log", "log");
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(filesIn(tmp), std::set<std::string>{});
}

TEST_F(HandMadePayload, NamesThatLeaveTheFolderAreRefused) {
  const std::string outside = base + "/escaped";
  for (const std::string& name : {std::string("../escaped"), std::string("Resource/../../escaped"), outside,
                                  std::string("Resource/./x"), std::string("Resource//x")}) {
    SCOPED_TRACE(name);
    const std::string error = unpackError(pack({{"Resource/chromedriver", 0755, "driver"}, {name, 0644, "bytes"}}));
    EXPECT_NE(error.find("\"" + name + "\""), std::string::npos) << error;
    EXPECT_EQ(filesIn(tmp), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(outside));
  }
}

TEST_F(HandMadePayload, AnotherVersionOrAWrongCountIsRefused) {
  std::string error = unpackError(pack({{"Resource/chromedriver", 0755, "driver"}}, pf::kVersion + 1));
  EXPECT_NE(error.find("version " + std::to_string(pf::kVersion + 1)), std::string::npos) << error;

  // A trailer whose file count disagrees with the payload: the checksum alone would pass.
  std::string payload;
  pf::appendFile(payload, "Resource/chromedriver", 0755, "driver");
  writeFile(base + "/program", "program" + payload + pf::encodeTrailer(pf::trailerFor(payload, 2)));
  error = unpackError(base + "/program");
  EXPECT_NE(error.find("count"), std::string::npos) << error;
  EXPECT_EQ(filesIn(tmp), std::set<std::string>{});
}

// The packaged fixture program, copied alone into a folder of its own.
class Onefile : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    adoptOrphans();
    site = new FixtureSite(FIXTURE_PORT);
    site->addCourse(makeCourse("onefile", "单文件课程", 3));
  }
  static void TearDownTestSuite() { delete site; }

  void SetUp() override {
    base = makeTempFolder();
    for (const char* f : {"/bin", "/work", "/tmp"}) fs::create_directory(base + f);
    exe = base + "/bin/coursedl";
    fs::copy_file(COURSEDL_FIXTURE_ONEFILE_EXE, exe);
    packed = readFile(exe);
  }
  void TearDown() override {
    EXPECT_EQ(leftoverChildren(), std::vector<int>{}) << "a driver or browser process outlived the run";
    EXPECT_EQ(unpackFolders(base + "/tmp"), std::set<std::string>{}) << "an unpack folder was left behind";
    fs::remove_all(base);
  }

  ProgramRun run(const std::string& executable, const std::vector<std::string>& answers) {
    std::string input;
    for (const std::string& a : answers) input += a + "\n";
    return runProgram(executable, input, base + "/work", 120, {"TMPDIR=" + base + "/tmp"});
  }

  void expectFailsAtStart(const std::string& bytes, const std::string& reason) {
    writeFile(exe, bytes);
    ProgramRun r = run(exe, {site->listPage("onefile"), "", "", "all", "", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // refused before the banner
    EXPECT_EQ(r.err.rfind("错误: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(base + "/work"), std::set<std::string>{});
    EXPECT_EQ(filesIn(base + "/tmp"), std::set<std::string>{});
  }

  static FixtureSite* site;
  std::string base;
  std::string exe;
  std::string packed;
};

FixtureSite* Onefile::site = nullptr;

TEST_F(Onefile, CarriesTheDriverAndNotTheBuildFolder) {
  ASSERT_GE(packed.size(), pf::kTrailerSize);
  const auto trailer = pf::findTrailer(std::string_view(packed).substr(packed.size() - pf::kTrailerSize));
  ASSERT_TRUE(trailer);
  const std::string_view payload =
      std::string_view(packed).substr(packed.size() - pf::kTrailerSize - trailer->payload_length, trailer->payload_length);
  const std::vector<pf::File> files = pf::readPayload(payload, *trailer);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "Resource/chromedriver");
  // The driver's bytes, not the build folder's link to it.
  EXPECT_EQ(files[0].bytes, readFile(std::string(BUILD_RESOURCE_DIR) + "Resource/chromedriver"));
  EXPECT_EQ(files[0].mode & 0100, 0100u);
  EXPECT_EQ(packed.find(BUILD_RESOURCE_DIR), std::string::npos) << "the packaged program names the build folder";
}

TEST_F(Onefile, WholeDownloadFromAFolderOfItsOwn) {
  ProgramRun r = run(exe, {site->listPage("onefile"), "", "", "all", "", ""});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("已成功下载全部视频及字幕\n"), std::string::npos) << r.out;
  const std::string folder = base + "/work/单文件课程/";
  std::set<std::string> expected;
  for (int n = 1; n <= 3; ++n) {
    const std::string e = "[第" + std::to_string(n) + "集]第" + std::to_string(n) + "讲";
    expected.insert(e + " - 超清.mp4");
    expected.insert(e + " - 中文字幕.srt");
    expected.insert(e + " - 英文字幕.srt");
    EXPECT_EQ(readFile(folder + e + " - 超清.mp4"), site->media("onefile", std::to_string(n) + "-mp4ShdUrl.mp4"));
    EXPECT_EQ(readFile(folder + e + " - 中文字幕.srt"), site->media("onefile", std::to_string(n) + "-中文.srt"));
    EXPECT_EQ(readFile(folder + e + " - 英文字幕.srt"), site->media("onefile", std::to_string(n) + "-英文.srt"));
  }
  EXPECT_EQ(filesIn(base + "/work/单文件课程"), expected);
  EXPECT_EQ(filesIn(base + "/bin"), std::set<std::string>{"coursedl"});
}

TEST_F(Onefile, TruncatedFileFailsAtStart) {
  expectFailsAtStart(packed.substr(0, packed.size() - 100), "truncated");
}

TEST_F(Onefile, AlteredPayloadFailsAtStart) {
  std::string altered = packed;
  altered[altered.size() - pf::kTrailerSize - 1000] ^= 0x40;  // inside the driver's bytes
  expectFailsAtStart(altered, "checksum");
}

// Starts the program with its standard input a pipe held open, so that it waits at the
// first question; its output goes to a file.
struct WaitingProgram {
  pid_t pid = -1;
  int input = -1;
};

WaitingProgram startWaiting(const std::string& exe, const std::string& folder, const std::string& out,
                            const std::vector<std::string>& env) {
  const std::vector<std::string> environment = environmentWith(env);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  WaitingProgram p;
  p.pid = fork();
  if (p.pid == 0) {
    // Whatever this test inherited, the program starts with the ending signals at their defaults.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigset_t none;
    sigemptyset(&none);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &dfl, nullptr);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fds[0], 0);
    dup2(o, 1);
    dup2(o, 2);
    close(fds[1]);
    if (chdir(folder.c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    execve(exe.c_str(), argv, envp.data());
    _exit(127);
  }
  close(fds[0]);
  p.input = fds[1];
  return p;
}

TEST_F(Onefile, EndingSignalsRemoveTheFolder) {
  const std::string tmp = base + "/tmp";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string out = base + "/out-" + std::to_string(sig);  // a fresh file: no earlier run's text
    WaitingProgram p = startWaiting(exe, base + "/work", out, {"TMPDIR=" + tmp});
    // The first question shows once the files are unpacked.
    bool asked = false;
    for (int i = 0; i < 300 && !asked; ++i) {
      asked = readFile(out).find("请输入公开课视频链接") != std::string::npos;
      if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::set<std::string> during = unpackFolders(tmp);
    const bool driver_there = during.size() == 1 && fs::exists(tmp + "/" + *during.begin() + "/Resource/chromedriver");
    // Then on to the episode question, with the browser running: the signal must end it too.
    const std::string answers = site->listPage("onefile") + "\n\n\n";
    EXPECT_EQ(write(p.input, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    bool browsing = false;
    for (int i = 0; i < 600 && !browsing; ++i) {
      browsing = readFile(out).find("下载第几集") != std::string::npos;
      if (!browsing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(browsing) << readFile(out);

    kill(p.pid, sig);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 200 && ended == 0; ++i) {
      ended = waitpid(p.pid, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
      kill(p.pid, SIGKILL);
      waitpid(p.pid, &status, 0);
    }
    close(p.input);

    EXPECT_TRUE(asked) << readFile(out);
    EXPECT_TRUE(driver_there) << during.size() << " unpack folders while it waited";
    ASSERT_EQ(ended, p.pid) << "the program did not end on the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_EQ(unpackFolders(tmp), std::set<std::string>{});
    EXPECT_EQ(leftoverChildren(), std::vector<int>{}) << "the driver or browser outlived the signal";
  }
}

}  // namespace
