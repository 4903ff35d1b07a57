// text_width_test.cpp: the columns a text takes on a terminal, and cuts to a width.
#include "common/text.h"

#include <utility>

#include <gtest/gtest.h>

namespace {

TEST(DisplayWidthTest, WideCharactersCountTwoAndCutsKeepWholeCharacters) {
  const std::pair<const char*, std::size_t> widths[] = {
      {"", 0}, {"abc", 3}, {"课程", 4}, {"a课", 3}, {"（标清）", 8}, {"e\xcc\x81", 1}, {"\xff", 1}, {"한", 2}};
  for (const auto& [text, width] : widths) EXPECT_EQ(displayWidth(text), width) << text;
  struct Cut {
    const char* text;
    std::size_t columns;
    const char* kept;
  };
  const Cut cuts[] = {{"课程abc", 3, "课"}, {"课程abc", 4, "课程"}, {"课程abc", 5, "课程a"},
                      {"abc", 10, "abc"}, {"课", 1, ""},          {"e\xcc\x81x", 1, "e\xcc\x81"}};
  for (const Cut& c : cuts) EXPECT_EQ(cutToWidth(c.text, c.columns), c.kept) << c.text << " " << c.columns;
}

TEST(DisplayWidthTest, ANameTooLongKeepsItsStartAndItsEnd) {
  struct Case {
    const char* text;
    std::size_t columns;
    const char* kept;
  };
  const Case cases[] = {
      {"abcdefghij", 10, "abcdefghij"}, {"abcdefghij", 9, "abcd\u2026ghij"}, {"abcdefghij", 8, "abcd\u2026hij"},
      // A file name keeps its episode number and extension while its title has room for both ends.
      {"[第1集]很长的标题.mp4", 16, "[第1集]很\u2026题.mp4"}, {"[第1集]很长的标题.mp4", 13, "[第1集\u2026题.mp4"},
      {"[第1集]很长的标题.mp4", 12, "[第1集\u2026.mp4"},
      {"课程课程课程", 8, "课程\u2026程"},  // a wide character that does not fit leaves its columns empty
      {"abcdef", 4, "ab\u2026f"},
      {"abcdef", 2, "ab"},  // no room for the dots and both ends: the start
      {"abcdef", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(elideMiddle(c.text, c.columns), c.kept) << c.text << " " << c.columns;
}

TEST(DisplayWidthTest, ALineTooWideBreaksBetweenItsParts) {
  using Lines = std::vector<std::string>;
  const std::string summary = "汇总 (summary): 2 个文件完成 (files done), 1 个失败 (failed), 用时 (time) 0:02";
  EXPECT_EQ(brokenBetweenParts(summary, 200), Lines{summary});
  EXPECT_EQ(brokenBetweenParts(summary, 50),
            (Lines{"汇总 (summary): 2 个文件完成 (files done),", "  1 个失败 (failed), 用时 (time) 0:02"}));
  // A part wider than the room stays whole; "a:b" is no place to break.
  EXPECT_EQ(brokenBetweenParts("完成; 文件在 (files in): C:\\很长的/路径", 12),
            (Lines{"完成;", "  文件在 (files in):", "  C:\\很长的/路径"}));
  EXPECT_EQ(brokenBetweenParts("", 10), Lines{""});
}

}  // namespace

// The one filter before the terminal: controls and stray bytes become "_", line breaks between
// lines stay, and valid text (Chinese, other scripts) is kept as it is.
TEST(TerminalTextTest, ControlsAndStrayBytesGoValidTextStays) {
  const std::pair<std::string, std::string> cases[] = {
      {"课程 第1讲", "课程 第1讲"},
      {"\x1b]0;title\x07\x1b[2J", "_]0;title__[2J"},
      {std::string("a\0b", 3), "a_b"},
      {"tab\there\rback", "tab_here_back"},
      {"del\x7f", "del_"},
      {"c1 \xc2\x9b" "31m", "c1 _31m"},
      {"raw \x9b" "31m", "raw _31m"},
      {"cut \xe8\xaf", "cut __"},
      {"line one\nline \x1b two\n", "line one\nline _ two\n"},
      {"\xe2\x80\xae" "fdp.exe", "_fdp.exe"},  // a right-to-left override
      {"é ü ñ ☃ 😀", "é ü ñ ☃ 😀"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(terminalText(text), shown) << text;
    EXPECT_EQ(terminalText(shown), shown) << "twice is once: " << shown;
  }
}
