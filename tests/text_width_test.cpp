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

}  // namespace
