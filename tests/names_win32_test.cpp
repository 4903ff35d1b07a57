// names_win32_test.cpp: the names Windows refuses, made safe, and the names it takes, left alone.
#include <gtest/gtest.h>

#include "platform/names.h"
#include "site/file_names.h"

// Compares platformSafeName and courseFolderName with exact results: forbidden characters, control
// characters and trailing dots or blanks become underscores, and device names gain one in front.
TEST(WindowsNames, ForbiddenCharactersEndingsAndDevices) {
  // Case, an extension and blanks before it do not hide a device, as "Nul.tar.gz" and "aux .txt"
  // show, but "COM10" is none. "AUX " needs no prefix: its replaced blank already makes it another
  // name.
  const std::pair<std::string, std::string> cases[] = {
      {"第1讲 - 超清.mp4", "第1讲 - 超清.mp4"},
      {"导论：何为...", "导论：何为___"},  // the full-width colon is allowed; trailing dots are not
      {"a:b*c?d\"e<f>g|h.srt", "a_b_c_d_e_f_g_h.srt"},
      {std::string("tab\there\x01.mp4"), "tab_here_.mp4"},
      {"ends in blanks  ", "ends in blanks__"},
      {"CON", "_CON"}, {"con.txt", "_con.txt"}, {"Nul.tar.gz", "_Nul.tar.gz"}, {"AUX ", "AUX_"}, {"aux .txt", "_aux .txt"},
      {"COM1", "_COM1"}, {"lpt9.mp4", "_lpt9.mp4"}, {"COM\xC2\xB9", "_COM\xC2\xB9"}, {"CONOUT$", "_CONOUT$"},
      {"COM0", "COM0"}, {"COM10", "COM10"}, {"CONSOLE", "CONSOLE"}, {"CON - 超清.mp4", "CON - 超清.mp4"},
      {"prn_x", "prn_x"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(platformSafeName(name), expected) << name;
}

TEST(WindowsNames, CourseFoldersFollowTheWindowsRule) {
  const std::pair<std::string, std::string> folders[] = {
      {"..", "___"}, {"课程：一?", "课程：一_"}, {"nul", "_nul"}, {"单变量微积分", "单变量微积分"}};
  for (const auto& [name, folder] : folders) EXPECT_EQ(courseFolderName(name), folder) << name;
}
