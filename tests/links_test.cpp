// links_test.cpp: a link's fields and kind, and the course-intro rewrite.
#include <gtest/gtest.h>

#include "common/text.h"
#include "site/build_settings.h"
#include "site/links.h"

TEST(Links, FieldsAndKind) {
  struct Case {
    std::string url, website, type;
    LinkKind kind;
  };
  const std::string h = "http://" + siteHost();
  const Case cases[] = {
      {h + "/newview/movie/courseintro?newurl=%2Fspecial%2Fcuvocw%2Fputaojiuwenhua.html&1447983787771", "newview",
       "courseintro", LinkKind::CourseIntro},
      {h + "/special/sp/singlevariablecalculus.html", "special", "singlevariablecalculus.html", LinkKind::OldCourseList},
      {h + "/newview/movie/free?pid=MF750DHJV&mid=MF751IN70", "newview", "free", LinkKind::VideoPage},
      // "free" wins over "special"; only the sixth field is cut at "?".
      {h + "/special/movie/free?pid=1", "special", "free", LinkKind::VideoPage},
      {h + "/special?x=1/sp/a.html", "special?x=1", "a.html", LinkKind::Unrecognised},
      {h + "/newview/movie/other", "newview", "other", LinkKind::Unrecognised},
      {h + "/newview/movie/Free", "newview", "Free", LinkKind::Unrecognised},
      // More than six fields: the sixth is still the one read.
      {h + "/a/b/free/more", "a", "free", LinkKind::VideoPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    LinkFields fields = takeLinkFields(c.url);
    EXPECT_EQ(fields.website, c.website);
    EXPECT_EQ(fields.type, c.type);
    EXPECT_EQ(classifyLink(fields), c.kind);
  }
}

TEST(Links, FewerThanSixFieldsFail) {
  for (const std::string url : {"", "hello", "http://host/a/b", "http://host/special/sp"}) {
    EXPECT_THROW(takeLinkFields(url), std::runtime_error) << url;
  }
}

TEST(Links, OnlyUtf8TextIsALink) {
  const std::pair<std::string, bool> cases[] = {
      {"http://h/special/sp/课程.html", true},
      {"\xf0\x9f\x98\x80 \xef\xbf\xbd \xf4\x8f\xbf\xbf", true},  // U+1F600, U+FFFD, U+10FFFF
      {"http://h/special/sp/\xff\xfe.html", false},          // GBK or UTF-16 bytes
      {"\xd6\xd0\xce\xc4", false},                          // "中文" in GBK
      {"\xc0\xaf", false},                                    // overlong "/"
      {"\xe0\x80\xaf", false},                               // overlong "/", three bytes
      {"\xed\xa0\x80", false},                               // a surrogate
      {"\xf4\x90\x80\x80", false},                          // past U+10FFFF
      {"\xe4\xb8", false},                                    // cut short
      {"\x80", false},                                         // a stray continuation byte
  };
  for (const auto& [text, utf8] : cases) {
    EXPECT_EQ(isUtf8(text), utf8) << testing::PrintToString(text);
    if (!utf8) {
      try {
        takeLinkFields("http://h/special/sp/" + text);
        ADD_FAILURE() << "taken: " << testing::PrintToString(text);
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "链接不是 UTF-8 文本 (the link is not UTF-8 text)");
      }
    }
  }
}

TEST(Links, OldVersion) {
  EXPECT_EQ(courseListLinkFor("http://x/newview/movie/courseintro?newurl=%2Fspecial%2Fcuvocw%2Fputaojiuwenhua.html&1447983787771"),
            "http://" + siteHost() + "/special/sp/putaojiuwenhua.html&1447983787771");
  // The fourth piece runs to the next "%2F"; lower-case "%2f" does not split.
  EXPECT_EQ(courseListLinkFor("a%2Fb%2Fc%2Fd%2Fe"), "http://" + siteHost() + "/special/sp/d");
  EXPECT_THROW(courseListLinkFor("http://x/newview/movie/courseintro?newurl=%2Fspecial%2Fcuvocw"), std::runtime_error);
  EXPECT_THROW(courseListLinkFor("a%2fb%2fc%2fd"), std::runtime_error);
}

// What the run of links opens: a link typed without its scheme gets http://, the wrong scheme and
// a word that is no link fail in words that say what to do.
TEST(Links, RunnableLinks) {
  const std::pair<std::string, std::string> kept[] = {
      {"http://h.example/special/sp/a.html", "http://h.example/special/sp/a.html"},
      {"HTTPS://h.example/x", "HTTPS://h.example/x"},
      {"h.example/special/sp/a.html", "http://h.example/special/sp/a.html"},
      {"127.0.0.1:8080/newview/movie/free?pid=1", "http://127.0.0.1:8080/newview/movie/free?pid=1"},
  };
  for (const auto& [typed, link] : kept) EXPECT_EQ(runnableLink(typed), link) << typed;
  const std::pair<std::string, std::string> refused[] = {
      {"htp://h.example/special/sp/a.html", "链接的协议不是 http 或 https (the link's scheme is not http or https): htp://"},
      {"ftp://h.example/a", "(the link's scheme is not http or https): ftp://"},
      {"links.txt", "不是链接 (not a link): links.txt; "},
      {"dl/links.txt", "use -a FILE"},  // no host before the slash
      {"", "不是链接 (not a link)"},
  };
  for (const auto& [typed, said] : refused) {
    try {
      runnableLink(typed);
      ADD_FAILURE() << typed;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
    }
  }
}
