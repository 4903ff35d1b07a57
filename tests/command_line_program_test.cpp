// command_line_program_test.cpp: the built program run with links and options, against the fixture site.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "command_line.h"
#include "fixture_site.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Texts that only the dialogue shows: the banner, the questions and the pause.
const char* const kDialogueTexts[] = {"软件介绍", "请输入", "[按Enter自动选择默认]", "最多同时", "请选择影片格式",
                                      "[支持分段下载", "下载第几集", "检测到有画质", "请按任意键继续"};

class CommandLineProgram : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    adoptOrphans();
    site = new FixtureSite(FIXTURE_PORT);
    addCommonCourses(*site);
    FixtureCourse plain = makeCourse("plain", "标清课程", 3, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    for (FixtureEntry& e : plain.entries) e.fields["mp4HdUrl"] = e.fields["mp4ShdUrl"] = "";
    site->addCourse(plain);
  }
  static void TearDownTestSuite() { delete site; }

  void SetUp() override { folder = makeTempFolder(); }
  void TearDown() override {
    EXPECT_EQ(leftoverChildren(), std::vector<int>{}) << "a driver or browser process outlived the run";
    fs::remove_all(folder);
  }

  // No input at all: a run that asked anything would fail at its first question.
  ProgramRun run(const std::vector<std::string>& args, const std::string& exe = COURSEDL_FIXTURE_EXE) {
    return runProgram(exe, "", folder, 120, {}, args);
  }

  static void expectNoDialogue(const ProgramRun& r) {
    for (const char* text : kDialogueTexts) EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }

  // The files of the chosen episodes of the 12-entry course in one quality.
  static std::set<std::string> calculusFiles(const std::vector<int>& episodes, const std::string& label) {
    std::set<std::string> files;
    for (int n : episodes) {
      const std::string e = "[第" + std::to_string(n) + "集]第" + std::to_string(n) + "讲";
      files.insert(e + " - " + label + ".mp4");
      files.insert(e + " - 中文字幕.srt");
      files.insert(e + " - 英文字幕.srt");
    }
    return files;
  }

  static FixtureSite* site;
  std::string folder;
};

FixtureSite* CommandLineProgram::site = nullptr;

TEST_F(CommandLineProgram, EveryOptionIntoTheOutputFolder) {
  ProgramRun r = run({site->courseIntro("calculus"), "--episodes", "1,3-4", "--format", "1", "--quality", "hd",
                      "--workers", "2", "--output", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  expectNoDialogue(r);
  EXPECT_NE(r.out.find("课程: 单变量微积分\n检测到一共有12集\n[若下载速度太快，可能会看不到下载信息]\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("已成功下载全部视频及字幕\n"), std::string::npos) << r.out;

  EXPECT_EQ(filesIn(folder), std::set<std::string>{"out"});
  EXPECT_EQ(filesIn(folder + "/out"), std::set<std::string>{"单变量微积分"});
  const std::string course = folder + "/out/单变量微积分";
  EXPECT_EQ(filesIn(course), calculusFiles({1, 3, 4}, "高清"));
  for (int n : {1, 3, 4}) {
    const std::string e = "[第" + std::to_string(n) + "集]第" + std::to_string(n) + "讲";
    EXPECT_EQ(readFile(course + "/" + e + " - 高清.mp4"), site->media("calculus", std::to_string(n) + "-mp4HdUrl.mp4"));
    EXPECT_EQ(readFile(course + "/" + e + " - 中文字幕.srt"), site->media("calculus", std::to_string(n) + "-中文.srt"));
    EXPECT_EQ(readFile(course + "/" + e + " - 英文字幕.srt"), site->media("calculus", std::to_string(n) + "-英文.srt"));
  }
}

TEST_F(CommandLineProgram, OnlyALinkTakesEveryDefault) {
  // A course: every episode in the highest quality, into the working folder.
  ProgramRun course = run({site->listPage("calculus")});
  ASSERT_EQ(course.status, 0) << course.out << course.err;
  expectNoDialogue(course);
  std::vector<int> all;
  for (int n = 1; n <= 12; ++n) all.push_back(n);
  EXPECT_EQ(filesIn(folder + "/单变量微积分"), calculusFiles(all, "超清"));
  EXPECT_EQ(readFile(folder + "/单变量微积分/[第12集]第12讲 - 超清.mp4"), site->media("calculus", "12-mp4ShdUrl.mp4"));
  fs::remove_all(folder + "/单变量微积分");

  // A video page: the page's own video, in the highest quality it offers.
  ProgramRun page = run({site->videoPage("single", 0)});
  ASSERT_EQ(page.status, 0) << page.out << page.err;
  expectNoDialogue(page);
  EXPECT_EQ(filesIn(folder), (std::set<std::string>{"第1讲 - 高清.mp4", "第1讲 - 中文字幕.srt"}));
  EXPECT_EQ(readFile(folder + "/第1讲 - 高清.mp4"), site->media("single", "1-mp4HdUrl.mp4"));
}

TEST_F(CommandLineProgram, SeveralLinksInOneRun) {
  ProgramRun r = run({site->listPage("calculus"), site->videoPage("single", 0), "-e", "2", "-o", "下载"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(filesIn(folder + "/下载"), (std::set<std::string>{"单变量微积分", "第1讲 - 高清.mp4", "第1讲 - 中文字幕.srt"}));
  EXPECT_EQ(filesIn(folder + "/下载/单变量微积分"), calculusFiles({2}, "超清"));

  // An unrecognised link fails the run; the link after it still runs.
  fs::remove_all(folder + "/下载");
  const std::string unknown = site->base() + "/newview/movie/other";
  ProgramRun mixed = run({unknown, site->listPage("plain"), "-e", "3"});
  EXPECT_EQ(mixed.status, 1) << mixed.out << mixed.err;
  EXPECT_NE(mixed.err.find("无法识别链接网页"), std::string::npos) << mixed.err;
  EXPECT_NE(mixed.err.find(unknown), std::string::npos) << mixed.err;
  EXPECT_EQ(filesIn(folder + "/标清课程"), (std::set<std::string>{"[第3集]第3讲 - 标清.mp4", "[第3集]第3讲 - 中文字幕.srt"}));
}

TEST_F(CommandLineProgram, AQualityNotOfferedSavesNothing) {
  ProgramRun r = run({site->listPage("plain"), "--quality", "shd", "--output", "out"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("shd"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("offered: sd)"), std::string::npos) << r.err;
  EXPECT_EQ(filesIn(folder), std::set<std::string>{});
}

// How many times a driver or browser was seen among this process's descendants while work ran.
int browsersSeenDuring(const std::function<void()>& work) {
  std::atomic<bool> running{true};
  std::atomic<int> browsers{0};
  std::thread watcher([&] {
    for (int i = 0; i < 60000 && running; ++i) {
      for (const auto& entry : processTree(getpid())) {
        const std::vector<std::string> args = commandLine(entry.first);
        if (!args.empty() && args[0].find("chrom") != std::string::npos) ++browsers;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  work();
  running = false;
  watcher.join();
  return browsers;
}

TEST_F(CommandLineProgram, BadOptionsAreRefusedBeforeAnyBrowserOrRequest) {
  const int requests_before = site->requestCount();
  const std::vector<std::vector<std::string>> bad = {
      {site->listPage("calculus"), "--workers", "0"},
      {site->listPage("calculus"), "--format", "3"},
      {site->listPage("calculus"), "--quality", "8k"},
      {site->listPage("calculus"), "--episodes", "1,x"},
      {site->listPage("calculus"), "--unknown"},
      {"--output", "out"},
  };
  const int browsers = browsersSeenDuring([&] {
    for (const std::vector<std::string>& args : bad) {
      ProgramRun r = run(args);
      EXPECT_EQ(r.status, 2) << args[1] << "\n" << r.out << r.err;
      EXPECT_EQ(r.out, "") << args[1];
      EXPECT_NE(r.err.find("Usage: coursedl"), std::string::npos) << r.err;
    }
  });
  EXPECT_EQ(browsers, 0);
  EXPECT_EQ(site->requestCount(), requests_before);
  EXPECT_EQ(filesIn(folder), std::set<std::string>{});
  // The watch does see the browser of a run that goes ahead.
  EXPECT_GT(browsersSeenDuring([&] { EXPECT_EQ(run({site->videoPage("single", 0)}).status, 0); }), 0);
  EXPECT_GT(site->requestCount(), requests_before);

  ProgramRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: coursedl"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--quality"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  ProgramRun version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "coursedl " + programVersion() + "\n");
}

}  // namespace
