// child_command_line_win32_test.cpp: the command line a Windows child is started with, read back as its C runtime reads it.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/child_command_line-win32.h"
#include "platform/text-win32.h"

namespace {

// What the child's C runtime reads back from a command line.
std::vector<std::string> splitLikeTheChild(const std::string& line) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(wideFromUtf8("prog.exe " + line).c_str(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8FromWide(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace

TEST(ChildCommandLine, EachArgumentComesBackAsGiven) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port=9515"},
      {"C:\\Program Files\\driver.exe", "--port=1"},
      {""},
      {"say \"hi\""},
      {"ends in backslash\\"},
      {"a\\\\b", "c\\\"d"},
      {"\\\\server\\share\\x y\\"},
      {"中文 参数", "tab\there"},
  };
  for (const auto& args : cases) {
    const std::string line = windowsCommandLine(args);
    EXPECT_EQ(splitLikeTheChild(line), args) << line;
  }
  EXPECT_EQ(windowsCommandLine({"plain", "two words"}), "plain \"two words\"");
}
