// package_test.cpp: the one-file executable: its payload format, unpacking and clean-up, and whole runs of the packaged program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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
    const std::string input = typedAnswers(answers);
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
  // Neither the unpack folder nor the browser's profile or its own temporary files stay.
  EXPECT_EQ(filesIn(base + "/tmp"), std::set<std::string>{});
}

TEST_F(Onefile, TruncatedFileFailsAtStart) {
  expectFailsAtStart(packed.substr(0, packed.size() - 100), "truncated");
}

TEST_F(Onefile, AlteredPayloadFailsAtStart) {
  std::string altered = packed;
  altered[altered.size() - pf::kTrailerSize - 1000] ^= 0x40;  // inside the driver's bytes
  expectFailsAtStart(altered, "checksum");
}

// Reads the program's piped output into seen until it holds text (up to 30 s).
bool readUntil(int output, std::string& seen, const std::string& text) {
  for (int i = 0; i < 600 && seen.find(text) == std::string::npos; ++i) {
    pollfd ready{output, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(output, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen.find(text) != std::string::npos;
}

void sendAnswers(const WaitingProgram& p, const std::string& answers) {
  EXPECT_EQ(write(p.input, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
}

// Waits up to 20 s for the program to end; kills it after that.
std::optional<int> waitForEnd(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 400; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return std::nullopt;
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

// However the program ends, its driver, browser and folders go: a crash-like signal and SIGKILL
// (the watchdog's work), and a reader of its output that has gone (a failed write ends the run).
TEST_F(Onefile, AnyEndLeavesNoProcessOrFolder) {
  const std::string tmp = base + "/tmp";
  enum class End { Signal, ClosedOutput };
  const struct {
    const char* what;
    End how;
    int sig;
  } cases[] = {
      {"SIGQUIT", End::Signal, SIGQUIT},
      {"SIGKILL", End::Signal, SIGKILL},
      {"reader of the output gone", End::ClosedOutput, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string err = base + "/err-" + std::to_string(&c - cases);
    WaitingProgram p = startWaiting(exe, base + "/work", err, {"TMPDIR=" + tmp}, true);
    std::string seen;
    EXPECT_TRUE(readUntil(p.output, seen, "请输入公开课视频链接")) << seen;
    sendAnswers(p, site->listPage("onefile") + "\n\n\n");
    ASSERT_TRUE(readUntil(p.output, seen, "下载第几集")) << seen << readFile(err);
    // The program, the driver, the browser and the browser's helpers.
    EXPECT_GE(processTree(p.pid).size(), 4u);

    if (c.how == End::Signal) {
      kill(p.pid, c.sig);
    } else {
      close(p.output);
      p.output = -1;
      sendAnswers(p, "all\n");  // the next question is written to nobody
    }
    const std::optional<int> status = waitForEnd(p.pid);
    close(p.input);
    if (p.output >= 0) close(p.output);

    ASSERT_TRUE(status) << "the program did not end";
    if (c.how == End::Signal) {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.sig) << "status " << *status;
    } else {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
      EXPECT_NE(readFile(err).find("控制台输出已关闭"), std::string::npos) << readFile(err);
    }
    // The watchdog is among the children adopted here: it too must be gone.
    EXPECT_EQ(leftoverChildren(), std::vector<int>{}) << "a driver, browser or watchdog outlived the program";
    EXPECT_EQ(filesIn(tmp), std::set<std::string>{}) << "a folder of the program or the browser stayed";
    for (const std::string& name : filesIn(tmp)) fs::remove_all(tmp + "/" + name);
  }
}

// A temporary folder that another user could rename things in, or that belongs to another user,
// is refused before anything is made in it; a shared folder with the sticky bit is fine.
TEST_F(Onefile, UnsafeTemporaryFolderIsRefused) {
  const struct {
    const char* what;
    unsigned mode;
    bool other_owner;
    bool refused;
  } cases[] = {
      {"world-writable without the sticky bit", 0777, false, true},
      {"another user's", 0755, true, true},
      {"world-writable with the sticky bit", 01777, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_owner && geteuid() != 0) continue;  // only root can hand a folder over
    const std::string tmp = base + "/shared-" + std::to_string(&c - cases);
    fs::create_directory(tmp);
    ASSERT_EQ(chmod(tmp.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(chown(tmp.c_str(), 65534, 65534), 0);
    }
    // No answers: a run that gets past the unpacking ends at the first question.
    ProgramRun r = runProgram(exe, "", base + "/work", 60, {"TMPDIR=" + tmp});
    EXPECT_EQ(r.status, 1);
    if (c.refused) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("错误: 临时文件夹不安全", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(tmp), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.out.find("请输入公开课视频链接"), std::string::npos) << r.out << r.err;
    }
    EXPECT_EQ(filesIn(tmp), std::set<std::string>{});
  }
}

// Another user renames the unpack folder during the questions and puts a folder of their own with
// a driver of theirs under its name: the program still starts its own driver.
TEST_F(Onefile, ARenamedAndReplacedFolderDoesNotGetItsDriverStarted) {
  const std::string tmp = base + "/tmp";
  WaitingProgram p = startWaiting(exe, base + "/work", base + "/out", {"TMPDIR=" + tmp}, true);
  std::string seen;
  ASSERT_TRUE(readUntil(p.output, seen, "请输入公开课视频链接")) << seen;
  const std::set<std::string> made = unpackFolders(tmp);
  ASSERT_EQ(made.size(), 1u);
  const std::string name = tmp + "/" + *made.begin();
  fs::rename(name, tmp + "/moved");
  fs::create_directories(name + "/Resource");
  const std::string marker = base + "/planted-driver-ran";
  writeFile(name + "/Resource/chromedriver", "#!/bin/sh\necho ran > " + marker + "\nexit 1\n");
  fs::permissions(name + "/Resource/chromedriver", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

  sendAnswers(p, site->listPage("onefile") + "\n\n\nall\n\n\n");
  EXPECT_TRUE(readUntil(p.output, seen, "已成功下载全部视频及字幕")) << seen << readFile(base + "/out");
  const std::optional<int> status = waitForEnd(p.pid);
  close(p.input);
  close(p.output);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  EXPECT_FALSE(fs::exists(marker)) << "the planted driver was started";
  // Its own folder is gone under its new name; the planted one is not the program's to remove.
  EXPECT_FALSE(fs::exists(tmp + "/moved"));
  EXPECT_TRUE(fs::exists(name + "/Resource/chromedriver"));
  fs::remove_all(name);
}

}  // namespace
