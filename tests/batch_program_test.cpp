// batch_program_test.cpp: whole runs with a batch file of links, a dropped file, the settings file and the
// course playlist, against the fixture site.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "download/report/download_lines.h"
#include "platform/user_file.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

class BatchProgram : public ProgramFixture {
 protected:
  BatchProgram() : ProgramFixture(fixtureProgram()) {}

  static void SetUpTestSuite() {
    FixtureSite& site = openSite();
    addCommonCourses(site);
    // Standard definition only: a plain field left out would read as offered.
    FixtureCourse three = makeCourse("three", "三集课程", 3, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
    for (FixtureEntry& e : three.entries) e.fields["mp4HdUrl"] = e.fields["mp4ShdUrl"] = "";
    site.addCourse(three);
  }

  // The settings file the runs read (XDG_CONFIG_HOME is the fixture's settings folder).
  void writeSettings(const std::string& text) {
    fs::create_directories(settings + "/coursedl");
    writeFile(settings + "/coursedl/coursedl.conf", text);
  }
};

TEST_F(BatchProgram, ABatchFileWithCommentsBlanksASignatureAndCrlf) {
  writeFile(folder + "/links.txt", "\xEF\xBB\xBF# two courses\r\n" + site->listPage("three") + "\r\n\r\n  " +
                                       site->videoPage("single", 0) + " \r\n");
  ProgramRun r = run({}, {"-a", "links.txt", "-e", "2", "-o", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(filesIn(folder + "/out"), (std::set<std::string>{"三集课程", "第1讲 - 高清.mp4", "第1讲 - 中文字幕.srt"}));
  expectFolderHolds(folder + "/out/三集课程", site->episodeFiles("three", {2}, "标清"));
  EXPECT_EQ(r.out.find(kPauseText), std::string::npos);

  // Standard input, after the command line's link; a line that is no link of ours fails as such
  // a link does, and the next one still runs.
  fs::remove_all(folder + "/out");
  const std::string unknown = site->base() + "/newview/movie/other";
  ProgramRun piped = run({unknown, site->listPage("three")}, {site->videoPage("single", 0), "-a", "-", "-e", "3", "-o", "out"});
  EXPECT_EQ(piped.status, 1) << piped.out << piped.err;
  EXPECT_NE(piped.err.find("无法识别链接网页"), std::string::npos) << piped.err;
  EXPECT_NE(piped.err.find(unknown), std::string::npos) << piped.err;
  EXPECT_EQ(filesIn(folder + "/out"), (std::set<std::string>{"三集课程", "第1讲 - 高清.mp4", "第1讲 - 中文字幕.srt"}));
  expectFolderHolds(folder + "/out/三集课程", site->episodeFiles("three", {3}, "标清"));
}

// A file dropped on the program is its batch; on Linux no pause follows, there or after a usage
// error: a terminal outlives the program (the Windows program pauses where its console closes).
TEST_F(BatchProgram, AFileDroppedOnTheProgramRunsItsLinksWithoutAPauseOnLinux) {
  writeFile(folder + "/课程 链接.txt", site->listPage("three") + "\n");
  ProgramRun r = run({}, {folder + "/课程 链接.txt"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string closing = closingLine(0, 3, fs::canonical(folder + "/三集课程").string()) + "\n";
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), closing.size())), closing);
  EXPECT_EQ(r.out.find(kPauseText), std::string::npos) << r.out;
  expectFolderHolds(folder + "/三集课程", site->episodeFiles("three", {1, 2, 3}, "标清"));

  // An empty one: the usage error alone, and no browser or request.
  writeFile(folder + "/empty.txt", "# nothing\n");
  const int before = site->requestCount();
  ProgramRun empty = run({}, {"empty.txt"});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.out, "");
  EXPECT_NE(empty.err.find("没有链接 (no link in it)"), std::string::npos) << empty.err;
  EXPECT_EQ(site->requestCount(), before);
}

TEST_F(BatchProgram, TheSettingsFileUnderTheCommandLine) {
  writeSettings("# mine\n-o 'from settings' -e 1\n--quality sd\n");
  const std::string link = site->listPage("calculus");
  ProgramRun r = run({}, {link});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(filesIn(folder), std::set<std::string>{"from settings"});
  expectFolderHolds(folder + "/from settings/单变量微积分", site->episodeFiles("calculus", {1}, "标清"));

  // The command line wins; --no-config reads none (every default: all twelve, the best quality).
  ProgramRun over = run({}, {link, "-o", "mine", "-e", "2"});
  ASSERT_EQ(over.status, 0) << over.out << over.err;
  expectFolderHolds(folder + "/mine/单变量微积分", site->episodeFiles("calculus", {2}, "标清"));
  ProgramRun none = run({}, {site->listPage("three"), "--no-config"});
  ASSERT_EQ(none.status, 0) << none.out << none.err;
  expectFolderHolds(folder + "/三集课程", site->episodeFiles("three", {1, 2, 3}, "标清"));

  // A bad line: status 2 naming the file and the line, before any browser or request.
  writeSettings("-o x\n\n--workers 0\n");
  const int before = site->requestCount();
  ProgramRun bad = run({}, {link});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("错误: 设置文件有误 (bad settings file): " + settings + "/coursedl/coursedl.conf:3: --workers", 0), 0u)
      << bad.err;
  EXPECT_EQ(site->requestCount(), before);
}

// A settings file, and a browser it or the command line names, that another account could have
// written: the run stops with status 2 naming the file, before anything is run. The browser here
// is a script that leaves a mark; the first row shows it runs when everything is the user's own.
TEST_F(BatchProgram, FilesAnotherAccountCouldWriteSteerNothing) {
  const std::optional<Account> nobody = accountNamed("nobody");
  const bool as_root = ::geteuid() == 0 && nobody;
  const std::string tools = makeTempFolder(), marks = makeTempFolder();
  chmod(marks.c_str(), 01777);  // the browser may run as another account (as root)
  const std::string script = tools + "/browser", mark = marks + "/ran", open = folder + "/open";
  const std::string conf = settings + "/coursedl/coursedl.conf", other = folder + "/other.conf";
  const auto give = [&](const std::string& path) { ASSERT_EQ(::chown(path.c_str(), nobody->uid, nobody->gid), 0) << path; };
  struct Row {
    const char* what;
    bool needs_root;
    std::function<void()> change;  // after the files are made as the user's own
    std::string refused;           // the file the error names; "": none, the browser runs
    std::vector<std::string> args = {}, env = {};
  };
  const Row rows[] = {
      {"everything the user's own", false, [] {}, ""},
      {"the settings file writable by others", false, [&] { chmod(conf.c_str(), 0666); }, conf},
      {"its folder writable by the group", false, [&] { chmod((settings + "/coursedl").c_str(), 0775); }, conf},
      {"the folder above writable by others", false, [&] { chmod(settings.c_str(), 0777); }, conf},
      {"the browser writable by others", false, [&] { chmod(script.c_str(), 0777); }, script},
      {"the browser's folder writable by others", false, [&] { chmod(tools.c_str(), 0777); }, script},
      {"COURSEDL_BROWSER writable by others", false, [&] {
         writeSettings("");
         chmod(script.c_str(), 0757);
       }, script, {}, {"COURSEDL_BROWSER=" + script}},
      {"--browser in a folder writable by others", false, [&] {
         writeSettings("");
         chmod(tools.c_str(), 0773);
       }, script, {"--browser", script}},
      {"--browser a link in a folder writable by others", false, [&] {
         writeSettings("");
         fs::create_directory(open);
         chmod(open.c_str(), 0777);
         fs::create_symlink(script, open + "/browser");
       }, open + "/browser", {"--browser", open + "/browser"}},
      {"the settings file another account's", true, [&] { give(conf); }, conf},
      {"its folder another account's", true, [&] { give(settings + "/coursedl"); }, conf},
      {"--config another account's", true, [&] { give(other); }, other, {"--config", other}},
      {"the browser another account's", true, [&] { give(script); }, script},
      {"the browser's folder another account's", true, [&] { give(tools); }, script},
  };
  for (const Row& row : rows) {
    if (row.needs_root && !as_root) continue;  // the rows of another account need root and "nobody"
    chmod(settings.c_str(), 0711);
    chmod(tools.c_str(), 0711);
    for (const std::string& made : {mark, script, other, open, settings + "/coursedl"}) fs::remove_all(made);
    writeSettings("--browser " + script + "\n");
    chmod((settings + "/coursedl").c_str(), 0755);
    writeFile(other, "--browser " + script + "\n");
    writeFile(script, "#!/bin/sh\ntouch " + mark + "\nexit 1\n");
    chmod(script.c_str(), 0755);
    row.change();
    std::vector<std::string> args = row.args;
    args.push_back(site->listPage("three"));
    const int before = site->requestCount();
    ProgramRun r = run({}, args, row.env);
    if (row.refused.empty()) {
      EXPECT_TRUE(fs::exists(mark)) << row.what << ": the test's browser never ran\n" << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 2) << row.what << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(row.refused + ": " + kOthersCanWrite), std::string::npos) << row.what << "\n" << r.err;
    EXPECT_FALSE(fs::exists(mark)) << row.what << ": the browser ran";
    EXPECT_EQ(site->requestCount(), before) << row.what;
  }
  chmod(settings.c_str(), 0711);
  fs::remove_all(tools);
  fs::remove_all(marks);
}

// Only a regular file of a bounded size is read as settings, a batch or a dropped file: a FIFO
// (which would hold the run forever), a device or a folder is a usage error at once, and so is a
// file past the limit; /dev/zero, once read until memory ran out, is one of them.
TEST_F(BatchProgram, OnlyRegularFilesOfABoundedSizeAreRead) {
  const std::string fifo = folder + "/fifo", large = folder + "/large.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  writeFile(large, std::string(kLargestUserFile + 1, '#'));
  const std::string conf = settings + "/coursedl/coursedl.conf";
  const std::pair<std::string, std::string> kinds[] = {
      {fifo, kNotRegularUserFile}, {"/dev/zero", kNotRegularUserFile}, {folder, kNotRegularUserFile},
      {large, kUserFileTooLarge}};
  for (const auto& [path, words] : kinds) {
    const std::vector<std::string> ways[] = {{"-a", path}, {path}, {"--config", path, site->listPage("three")}};
    for (const std::vector<std::string>& args : ways) {
      if (args.size() == 1 && path == folder) continue;  // a folder alone is no dropped file
      ProgramRun r = run({}, args);
      EXPECT_EQ(r.status, 2) << args[0] << " " << path << "\n" << r.out << r.err;
      EXPECT_NE(r.err.find(path + ": " + words), std::string::npos) << args[0] << " " << path << "\n" << r.err;
      EXPECT_FALSE(r.timed_out);
    }
  }
  // The usual settings file a FIFO: refused the same way.
  fs::create_directories(settings + "/coursedl");
  ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0);
  ProgramRun r = run({}, {site->listPage("three")});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find(conf + ": " + kNotRegularUserFile), std::string::npos) << r.err;
}

TEST_F(BatchProgram, TheDialogueSavesIntoTheSettingsOutputFolder) {
  writeSettings("-o 下载/课程\n-e 2\n");
  // The questions and their defaults as ever: all episodes, not the file's -e.
  ProgramRun r = run({site->listPage("three"), "", "", "", ""});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("下载第几集？(全部下载填all,当前页面填origin) (默认:下载全部):"), std::string::npos) << r.out;
  EXPECT_EQ(filesIn(folder), std::set<std::string>{"下载"});
  expectFolderHolds(folder + "/下载/课程/三集课程", site->episodeFiles("three", {1, 2, 3}, "标清"));
}

TEST_F(BatchProgram, ThePlaylistListsTheCoursesSavedEpisodesInOrder) {
  const std::string playlist = folder + "/三集课程/三集课程.m3u8";
  ProgramRun first = run({}, {site->listPage("three"), "-e", "1,3", "--playlist"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(readFile(playlist),
            "#EXTM3U\n"
            "#EXTINF:-1,[第1集]第1讲\n"
            "[第1集]第1讲 - 标清.mp4\n"
            "#EXTINF:-1,[第3集]第3讲\n"
            "[第3集]第3讲 - 标清.mp4\n");
  // A rerun takes the whole course's order, as far as its files are there.
  ProgramRun rerun = run({}, {site->listPage("three"), "-e", "2", "--playlist"});
  ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
  EXPECT_EQ(readFile(playlist),
            "#EXTM3U\n"
            "#EXTINF:-1,[第1集]第1讲\n"
            "[第1集]第1讲 - 标清.mp4\n"
            "#EXTINF:-1,[第2集]第2讲\n"
            "[第2集]第2讲 - 标清.mp4\n"
            "#EXTINF:-1,[第3集]第3讲\n"
            "[第3集]第3讲 - 标清.mp4\n");
  // A single video writes none; without --playlist none either.
  ProgramRun single = run({}, {site->videoPage("single", 0), "--playlist", "-o", "one"});
  ASSERT_EQ(single.status, 0) << single.out << single.err;
  EXPECT_EQ(filesIn(folder + "/one"), (std::set<std::string>{"第1讲 - 高清.mp4", "第1讲 - 中文字幕.srt"}));
  ProgramRun plain = run({}, {site->listPage("calculus"), "-e", "1", "-q", "sd"});
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_EQ(filesIn(folder + "/单变量微积分").count("单变量微积分.m3u8"), 0u);
  // A playlist that cannot be written (a folder holds its name): the run fails, and never says
  // first that all went well.
  std::filesystem::remove(playlist);
  std::filesystem::create_directory(playlist);
  ProgramRun blocked = run({}, {site->listPage("three"), "-e", "1", "--playlist"});
  EXPECT_EQ(blocked.status, 1) << blocked.out << blocked.err;
  EXPECT_EQ(blocked.out.find(kAllDownloaded), std::string::npos) << blocked.out;
  EXPECT_NE(blocked.err.find("三集课程.m3u8"), std::string::npos) << blocked.err;
}

}  // namespace
