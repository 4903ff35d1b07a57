// cookies_file_test.cpp: the Netscape cookies.txt as browser extensions export it.
#include "common/cookies_file.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(CookiesFile, LinesCommentsAndHttpOnly) {
  const std::string text =
      "\xef\xbb\xbf# Netscape HTTP Cookie File\r\n"
      "\r\n"
      ".course.example\tTRUE\t/\tTRUE\t1893456000\tsid\ta=b;c\r\n"
      "#HttpOnly_course.example\tFALSE\t/learn\tFALSE\t0\ttoken\t\r\n";
  const std::vector<BrowserCookie> cookies = parseCookiesText(text);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].domain, ".course.example");
  EXPECT_EQ(cookies[0].path, "/");
  EXPECT_TRUE(cookies[0].secure);
  EXPECT_FALSE(cookies[0].http_only);
  EXPECT_EQ(cookies[0].expires, 1893456000);
  EXPECT_EQ(cookies[0].name, "sid");
  EXPECT_EQ(cookies[0].value, "a=b;c");
  EXPECT_EQ(cookies[1].domain, "course.example");
  EXPECT_EQ(cookies[1].path, "/learn");
  EXPECT_TRUE(cookies[1].http_only);
  EXPECT_EQ(cookies[1].expires, 0);
  EXPECT_EQ(cookies[1].value, "");
  // libcurl's lines: the cookies as the file has them, the signature, comments and line ends gone.
  std::vector<std::string> lines;
  for (const BrowserCookie& cookie : cookies) lines.push_back(cookieLine(cookie));
  EXPECT_EQ(lines, (std::vector<std::string>{".course.example\tTRUE\t/\tTRUE\t1893456000\tsid\ta=b;c",
                                                         "#HttpOnly_course.example\tFALSE\t/learn\tFALSE\t0\ttoken\t"}));
}

TEST(CookiesFile, ALineOfOtherFieldsIsNamed) {
  for (const char* text : {"a\tb\tc\n", "x.example TRUE / FALSE 0 n v\n"}) {
    try {
      parseCookiesText(std::string("# head\n") + text);
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("line 2 of the cookies file"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
