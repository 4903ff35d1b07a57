// man_page_test.cpp: the built man page as man renders it: its examples line by line as typed, and
// the sections a man page has beyond the help text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/text.h"
#include "test_support.h"

namespace {

TEST(ManPage, ExamplesVerbatimAndItsSections) {
  const std::string folder = makeTempFolder();
  const ProgramRun r = runProgram("/usr/bin/man", "", folder, 60, {"MANWIDTH=200", "MANPAGER=cat", "PAGER=cat", "LC_ALL=C.UTF-8"},
                                  {"-l", MAN_PAGE});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (std::string line : splitAll(r.out, "\n")) {
    const std::size_t start = line.find_first_not_of(' ');
    lines.push_back(start == std::string::npos ? "" : line.substr(start));
  }
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  for (const char* example : {"coursedl -i links.txt --playlist -o downloads", "some-command | coursedl -a - --quiet"})
    EXPECT_TRUE(has(example)) << example << "\n" << r.out;
  for (const char* section : {"EXAMPLES", "ENVIRONMENT", "FILES", "EXIT STATUS"}) EXPECT_TRUE(has(section)) << section;
  EXPECT_NE(r.out.find("COURSEDL_BROWSER"), std::string::npos);
  std::filesystem::remove_all(folder);
}

}  // namespace
