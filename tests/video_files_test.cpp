// video_files_test.cpp: names from the page as path components.
#include <gtest/gtest.h>

#include "video_files.h"

TEST(VideoFiles, PathSafeNames) {
  EXPECT_EQ(pathSafeName("a/b\\c"), "a_b_c");
  EXPECT_EQ(pathSafeName("[第1集]导论：何为..."), "[第1集]导论：何为...");
  EXPECT_EQ(pathSafeName(std::string("a\0b", 3)), "a_b");
  const std::pair<std::string, std::string> folders[] = {
      {"", "_"}, {".", "_."}, {"..", "_.."}, {"...", "_..."}, {"../x", ".._x"}, {"/", "_"}, {"课程", "课程"}, {".a", ".a"}};
  for (const auto& [name, folder] : folders) EXPECT_EQ(courseFolderName(name), folder) << name;
}
