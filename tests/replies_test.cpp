// replies_test.cpp: typed replies with defaults, the whole-number rule and the worker count.
#include <gtest/gtest.h>

#include "app/replies.h"
#include "stdin_from.h"

// Each case feeds raw bytes through standard input, so line endings are tested as they arrive, and
// the prompt must be the only thing printed.
TEST(Replies, InputDefault) {
  struct Case {
    std::string typed, expected;
  };
  // Only an empty line takes the default. Two spaces are a reply, blanks around "7" stay, and "\r"
  // is dropped just before "\n", not inside the text.
  const Case cases[] = {
      {"\n", "5"},       {"\r\n", "5"},    {"  \n", "  "},    {"7\n", "7"},
      {" 7 \r\n", " 7 "}, {"a\rb\n", "a\rb"}, {"last", "last"},  // a last line without "\n" still counts
  };
  for (const Case& c : cases) {
    StdinFrom in(c.typed);
    TerminalConsole console;
    testing::internal::CaptureStdout();
    EXPECT_EQ(inputDefault(console, "? ", "5"), c.expected) << c.typed;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "? ");
  }
}

TEST(Replies, EndOfInputIsAFailure) {
  StdinFrom in("");
  TerminalConsole console;
  testing::internal::CaptureStdout();
  // End of input is not an empty line, so the default "1" must not stand in for it.
  EXPECT_THROW(inputDefault(console, "? ", "1"), std::runtime_error);
  EXPECT_THROW(console.readReply("? "), std::runtime_error);
  testing::internal::GetCapturedStdout();
}

TEST(Replies, WholeNumbers) {
  const std::pair<std::string, long long> good[] = {{"5", 5}, {"+5", 5}, {"-3", -3}, {" 12 ", 12}, {"\t7\n", 7}, {"007", 7}};
  for (const auto& [text, value] : good) EXPECT_EQ(parseWholeNumber(text), value) << text;
  // The whole text must be ASCII digits after an optional sign, once outer blanks are gone. The
  // last value has twenty digits and overflows long long.
  for (const std::string bad : {"", "  ", "+", "-", "5x", "5 6", "1.5", "0x10", "１", "99999999999999999999"})
    EXPECT_THROW(parseWholeNumber(bad), std::runtime_error) << bad;
}

TEST(Replies, WorkerCountIsAWholeNumberOfAtLeastOne) {
  EXPECT_EQ(parseWorkerCount(" 3 "), 3);
  for (const std::string bad : {"0", "-2", "two", ""}) EXPECT_THROW(parseWorkerCount(bad), std::runtime_error) << bad;
}
