// video_files_test.cpp: names from the page as path components, and the folders files are saved into.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "test_support.h"
#include "video_files.h"

TEST(VideoFiles, PathSafeNames) {
  EXPECT_EQ(pathSafeName("a/b\\c"), "a_b_c");
  EXPECT_EQ(pathSafeName("[第1集]导论：何为..."), "[第1集]导论：何为...");
  EXPECT_EQ(pathSafeName(std::string("a\0b", 3)), "a_b");
  const std::pair<std::string, std::string> folders[] = {
      {"", "_"}, {".", "_."}, {"..", "_.."}, {"...", "_..."}, {"../x", ".._x"}, {"/", "_"}, {"课程", "课程"}, {".a", ".a"}};
  for (const auto& [name, folder] : folders) EXPECT_EQ(courseFolderName(name), folder) << name;
}

TEST(VideoFiles, ControlAndBidiCharactersBecomeUnderscores) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[31m红\x1b]0;t\x07", "_[31m红_]0;t_"},
      {"a\rb\nc\x7f", "a_b_c_"},
      {"x\xc2\x85y\xc2\x9f", "x_y_"},                        // C1
      {"\xe2\x80\xaegpj.exe", "_gpj.exe"},                   // U+202E right-to-left override
      {"\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9z", "___z"},     // U+202A, U+2066, U+2069
      {"中文\xe2\x80\x94—ok", "中文\xe2\x80\x94—ok"},        // U+2014 is no control
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(pathSafeName(name), safe) << name;
}

TEST(VideoFiles, NamesOfOneVideo) {
  // Tracks that come out alike once path-safe are both kept, under distinct names.
  VideoEntry clash{"[第1集]讲", "v", {{"中/英", "a"}, {"中_英", "b"}, {"中\\英", "c"}}};
  const auto files = videoFiles(clash, Quality::Hd);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], (std::pair<std::string, std::string>{"[第1集]讲 - 高清.mp4", "v"}));
  EXPECT_EQ(files[1].first, "[第1集]讲 - 中_英字幕.srt");
  EXPECT_EQ(files[2].first, "[第1集]讲 - 中_英 (2)字幕.srt");
  EXPECT_EQ(files[3].first, "[第1集]讲 - 中_英 (3)字幕.srt");
  EXPECT_EQ(files[2].second, "b");

  // A long title is shortened on a character boundary, keeping the prefix, the label and the ending.
  std::string title;
  for (int i = 0; i < 100; ++i) title += "长";  // 300 bytes
  VideoEntry long_one{"[第12集]" + title, "v", {{"中文", "s"}}};
  for (const auto& [file, url] : videoFiles(long_one, Quality::Share)) {
    EXPECT_LE(file.size(), 255u) << file;
    EXPECT_EQ(file.rfind("[第12集]长长", 0), 0u) << file;
    EXPECT_EQ(file.find("\xe9\x95"), file.find("长")) << "a character was cut in two";
  }
  const auto long_files = videoFiles(long_one, Quality::Share);
  EXPECT_TRUE(long_files[0].first.ends_with("长 - 标清（包含字幕）.mp4")) << long_files[0].first;
  EXPECT_TRUE(long_files[1].first.ends_with("长 - 中文字幕.srt")) << long_files[1].first;
  EXPECT_LE(courseFolderName(title + title).size(), 255u);
}

TEST(VideoFiles, OutputAndCourseFolders) {
  ScopedWorkingFolder here;
  // Missing parents are made; the prefix always ends in one "/".
  EXPECT_EQ(prepareOutputFolder("下载/课程们"), "下载/课程们/");
  EXPECT_EQ(prepareOutputFolder("下载/课程们/"), "下载/课程们/");
  EXPECT_EQ(prepareOutputFolder(here.path() + "/abs"), here.path() + "/abs/");
  EXPECT_EQ(prepareCourseFolder("微积分", "下载/课程们/"), "下载/课程们/微积分/");
  EXPECT_EQ(prepareCourseFolder("微积分", "下载/课程们/"), "下载/课程们/微积分/");  // there already
  EXPECT_TRUE(std::filesystem::is_directory(here.path() + "/下载/课程们/微积分"));
  EXPECT_EQ(filesIn(here.path()), (std::set<std::string>{"下载", "abs"}));

  writeFile(here.path() + "/taken", "mine");
  EXPECT_THROW(prepareOutputFolder("taken"), std::runtime_error);
  EXPECT_THROW(prepareOutputFolder("taken/below"), std::exception);
  EXPECT_THROW(prepareCourseFolder("taken", ""), std::runtime_error);
  EXPECT_EQ(readFile(here.path() + "/taken"), "mine");
}
