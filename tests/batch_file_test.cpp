// batch_file_test.cpp: the links of a batch file's text.
#include "app/batch_file.h"

#include <gtest/gtest.h>

// Runs batchLinks over a table of texts, comparing both the links and the line number reported for
// each one.
TEST(BatchFile, OneLinkALineWithoutCommentsBlanksOrLineEnds) {
  struct Case {
    std::string text;
    std::vector<std::string> links;
    std::vector<int> lines;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"\xEF\xBB\xBF", {}, {}},
      {"L1\nL2", {"L1", "L2"}, {1, 2}},
      {"\xEF\xBB\xBFL1\r\n\r\n# a comment\r\n  L2 \t\r\n", {"L1", "L2"}, {1, 4}},
      {"   # indented comment\n\t\nL", {"L"}, {3}},
      {"L#not-a-comment\n", {"L#not-a-comment"}, {1}},
      // A signature only counts at the very start.
      {"L1\n\xEF\xBB\xBFL2\n", {"L1", "\xEF\xBB\xBFL2"}, {1, 2}},
      {"\n\n\r\n#\n", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> lines;
    EXPECT_EQ(batchLinks(c.text, &lines), c.links) << c.text;
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}
