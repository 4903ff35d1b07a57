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
  for (const char* example : {"coursedl -a links.txt --playlist -o downloads", "cat links.txt | coursedl -a - --quiet"})
    EXPECT_TRUE(has(example)) << example << "\n" << r.out;
  for (const char* section : {"DESCRIPTION", "OPTIONS", "EXAMPLES", "ENVIRONMENT", "FILES", "EXIT STATUS"})
    EXPECT_TRUE(has(section)) << section;
  EXPECT_NE(r.out.find("COURSEDL_BROWSER"), std::string::npos);
  // A paragraph of what it does, and the options alone under OPTIONS: the examples only in theirs.
  const auto section = [&](const std::string& name) {
    const auto start = std::find(lines.begin(), lines.end(), name);
    std::string text;
    if (start == lines.end()) return text;
    for (auto line = start + 1; line != lines.end(); ++line) {
      if (!line->empty() && std::all_of(line->begin(), line->end(), [](char c) { return c == ' ' || (c >= 'A' && c <= 'Z'); }))
        break;  // the next section's heading
      for (char c : *line + " ")
        if (c != ' ' || text.empty() || text.back() != ' ') text += c;  // blanks squeezed: man justifies lines
    }
    return text;
  };
  EXPECT_NE(section("DESCRIPTION").find("downloads the videos of an online course"), std::string::npos) << r.out;
  const std::string options = section("OPTIONS");
  EXPECT_NE(options.find("--playlist"), std::string::npos) << r.out;
  for (const char* other : {"示例", "coursedl \"http", "links.txt --playlist", "退出状态"})
    EXPECT_EQ(options.find(other), std::string::npos) << other << "\n" << options;
  std::filesystem::remove_all(folder);
}

}  // namespace
