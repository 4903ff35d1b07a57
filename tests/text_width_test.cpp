// text_width_test.cpp: the columns a text takes on a terminal, and cuts to a width.
#include "text.h"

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
      {"abcdefghij", 10, "abcdefghij"}, {"abcdefghij", 9, "abc...hij"}, {"abcdefghij", 8, "abc...ij"},
      {"[第1集]很长的标题.mp4", 13, "[第1...题.mp4"}, {"[第1集]很长的标题.mp4", 12, "[第1....mp4"},
      {"课程课程课程", 8, "课...程"},  // a wide character that does not fit leaves its columns empty
      {"abcdef", 4, "abcd"},  // no room for the dots and both ends: the start
      {"abcdef", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(elideMiddle(c.text, c.columns), c.kept) << c.text << " " << c.columns;
}

}  // namespace
