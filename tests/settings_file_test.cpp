// settings_file_test.cpp: a settings line split into arguments as a shell user expects, and the file's faults placed.
#include "app/settings_file.h"

#include <gtest/gtest.h>

// Quotes group text and vanish from the argument, and a quote left open is an error.
TEST(SettingsFile, LinesSplitAsAShellUserExpects) {
  // A # starts a comment only at the start of an unquoted word, so a#b and '#x' keep theirs.
  // Quoted and bare text that touch form one argument, and "" still counts as an empty one.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"-o D:\\课程", {"-o", "D:\\课程"}},
      {"  --limit-rate   2M\t", {"--limit-rate", "2M"}},
      {"--proxy socks5://127.0.0.1:1080  # at home", {"--proxy", "socks5://127.0.0.1:1080"}},
      {"# -j 3", {}},
      {"", {}},
      {"-o \"D:\\My Courses\\\"", {"-o", "D:\\My Courses\\"}},  // a backslash escapes nothing
      {"-o 'C:\\a b' -j 3", {"-o", "C:\\a b", "-j", "3"}},
      {"--output=\"a b\"c", {"--output=a bc"}},
      {"-o 'say \"hi\"'", {"-o", "say \"hi\""}},
      {"-o a#b", {"-o", "a#b"}},
      {"-o '#x'", {"-o", "#x"}},
      {"-o \"\"", {"-o", ""}},
  };
  for (const auto& [line, args] : cases) EXPECT_EQ(settingsLineArgs(line), args) << line;
  // In the third line the apostrophe inside the double quotes is plain text; the last one opens a
  // quote that never closes.
  for (const std::string open : {"-o \"D:\\a", "-o 'a", "-o \"it's\"'"}) EXPECT_THROW(settingsLineArgs(open), std::runtime_error) << open;
}

TEST(SettingsFile, TheFilesLinesAndTheFaultsPlace) {
  // The byte order mark and each "\r" are dropped. Comment and blank lines yield no entry but are
  // still counted, so the two entries carry numbers 2 and 4.
  const SettingsFile file = parseSettingsText("c.conf", "\xEF\xBB\xBF# mine\r\n-o D:\\课程\r\n\r\n-j 3 -e 1\n");
  EXPECT_EQ(file.path, "c.conf");
  ASSERT_EQ(file.lines.size(), 2u);
  EXPECT_EQ(file.lines[0].number, 2);
  EXPECT_EQ(file.lines[0].args, (std::vector<std::string>{"-o", "D:\\课程"}));
  EXPECT_EQ(file.lines[1].number, 4);
  EXPECT_EQ(file.lines[1].args, (std::vector<std::string>{"-j", "3", "-e", "1"}));
  try {
    // The open quote is on the third line, after a blank one, so the message must say 3 and end
    // with the quote character that was left open.
    parseSettingsText("/home/u/.config/coursedl/coursedl.conf", "-j 3\n\n-o \"D:\\课程\n");
    FAIL() << "an open quote went through";
  } catch (const SettingsFileError& e) {
    EXPECT_EQ(std::string(e.what()), "/home/u/.config/coursedl/coursedl.conf:3: 引号没有闭合 (a quote is left open): \"");
  }
}
