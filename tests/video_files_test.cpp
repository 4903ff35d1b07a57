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
