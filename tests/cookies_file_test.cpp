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
  // Of the four lines, two become cookies. The first, behind its UTF-8 byte order mark, is a plain
  // comment and the second is blank; the last starts with # too, yet its #HttpOnly_ prefix marks a
  // cookie.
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
  // The tab after "token" closes that field, so an empty value still counts as the seventh, and
  // the carriage return after it is not part of the value.
  EXPECT_EQ(cookies[1].value, "");
  // libcurl's lines: the cookies as the file has them, the signature, comments and line ends gone.
  std::vector<std::string> lines;
  // Writing each cookie back checks the round trip: the second field is TRUE for the domain with a
  // leading dot and FALSE for the other, and the prefix returns with http_only.
  for (const BrowserCookie& cookie : cookies) lines.push_back(cookieLine(cookie));
  EXPECT_EQ(lines, (std::vector<std::string>{".course.example\tTRUE\t/\tTRUE\t1893456000\tsid\ta=b;c",
                                                         "#HttpOnly_course.example\tFALSE\t/learn\tFALSE\t0\ttoken\t"}));
}

TEST(CookiesFile, ALineOfOtherFieldsIsNamed) {
  // Three fields are too few. The second row has seven words, but only tabs separate fields, so
  // spaces leave it as a single one.
  for (const char* text : {"a\tb\tc\n", "x.example TRUE / FALSE 0 n v\n"}) {
    try {
      parseCookiesText(std::string("# head\n") + text);
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("line 2 of the cookies file"), std::string::npos) << e.what();
    }
  }
}

// A field a browser refuses, or that would end the Cookie line, names its line and never the value.
TEST(CookiesFile, AControlCharacterOrABadNameIsRefusedByItsLine) {
  // The first row's carriage return stands inside the value, not at the line's end. The zero byte
  // is added as a char because a C string literal would stop at it. The last three rows move the
  // fault to the path and the name.
  const std::string rows[] = {
      std::string(".x.example\tTRUE\t/\tFALSE\t0\tsid\tSECRET\rX: 1"),
      std::string(".x.example\tTRUE\t/\tFALSE\t0\tsid\tSECRET") + '\0' + "x",
      std::string(".x.example\tTRUE\t/\tFALSE\t0\tsid\tSECRET\x01"),
      std::string(".x.example\tTRUE\t/\tFALSE\t0\tsid\tSECRET\x7f"),
      std::string(".x.example\tTRUE\t/\x0b\tFALSE\t0\tsid\tSECRET"),
      std::string(".x.example\tTRUE\t/\tFALSE\t0\ts;id\tSECRET"),
      std::string(".x.example\tTRUE\t/\tFALSE\t0\ts=id\tSECRET"),
  };
  for (const std::string& row : rows) {
    try {
      parseCookiesText("# head\n" + row + "\n");
      ADD_FAILURE() << row;
    } catch (const CookiesFileError& e) {
      EXPECT_EQ(e.line, 2) << row;
      EXPECT_NE(std::string(e.what()).find("line 2 of the cookies file"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
    }
  }
}

// A file beyond what a browser keeps: one of each cookie, the later line winning, 180 a domain, 3,300 in all.
TEST(CookiesFile, WhatABrowserKeepsIsBounded) {
  std::vector<BrowserCookie> cookies;
  for (int i = 0; i < 120000; ++i) cookies.push_back({".a.example", "/", "c" + std::to_string(i), "v"});
  cookies.push_back({".b.example", "/", "sid", "old"});
  // Domain, path and name together identify a cookie: this one replaces "old", while the next
  // differs in its path and stays beside it.
  cookies.push_back({".b.example", "/", "sid", "new"});
  cookies.push_back({".b.example", "/x", "sid", "path"});
  std::size_t dropped = 0;
  std::vector<BrowserCookie> kept = cookiesABrowserKeeps(cookies, dropped);
  // 180 of .a.example and 2 of .b.example make 182; the replaced "old" counts among the dropped.
  ASSERT_EQ(kept.size(), 182u);
  EXPECT_EQ(dropped, cookies.size() - 182);
  // The last 180 of 120000 stay, so the first kept is c119820.
  EXPECT_EQ(kept.front().name, "c" + std::to_string(120000 - 180));  // the file's order kept
  EXPECT_EQ(kept[180].value, "new");
  EXPECT_EQ(kept[181].path, "/x");
  // Each new domain has 100 cookies, under its own limit, but 182 + 4000 = 4182 passes the total,
  // so only that cap cuts here.
  for (int d = 0; d < 40; ++d)
    for (int i = 0; i < 100; ++i) cookies.push_back({"d" + std::to_string(d) + ".example", "/", "c" + std::to_string(i), "v"});
  EXPECT_EQ(cookiesABrowserKeeps(cookies, dropped).size(), 3300u);
  // An ordinary file is kept whole.
  const std::vector<BrowserCookie> few(cookies.end() - 10, cookies.end());
  EXPECT_EQ(cookiesABrowserKeeps(few, dropped).size(), 10u);
  // The count was above zero after the first call, so each call must set it afresh and not add to
  // it.
  EXPECT_EQ(dropped, 0u);
}

}  // namespace
