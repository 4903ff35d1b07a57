// course_page_test.cpp: the page reading against an in-memory page: exact scripts and values.
#include <gtest/gtest.h>

#include "app/reading_progress.h"
#include "fake_console.h"
#include "fake_page.h"
#include "site/course_page.h"

namespace {

nlohmann::json entry(const std::string& title, const nlohmann::json& sd, nlohmann::json subs = nlohmann::json::array()) {
  return {{"title", title}, {"mp4SdUrl", sd}, {"mp4SdUrlOrign", "o-" + title}, {"subList", subs}};
}

nlohmann::json sub(const std::string& name, const std::string& url) { return {{"subName", name}, {"subUrl", url}}; }

}  // namespace

TEST(CoursePage, AllVideosSendsOneScriptPerValueInOrder) {
  FakePage page;
  page.setList({entry("a", "u0", {sub("中", "s0"), sub("英", "s1")}), entry("b", "u1", {sub("中", "t0"), sub("英", "t1")})});
  std::vector<VideoEntry> videos = readAllEntries(page, Quality::Sd, EpisodePrefix::Numbered);

  const std::string l = "__NUXT__.state.movie.moiveList";
  std::vector<std::string> expected = {"return " + l + ".length;"};
  for (int i = 0; i < 2; ++i) {
    const std::string e = l + "[" + std::to_string(i) + "]";
    expected.push_back("return " + e + ".title");
    expected.push_back("return " + e + ".mp4SdUrl");
    expected.push_back("return " + e + ".subList.length");
    for (int j = 0; j < 2; ++j) {
      expected.push_back("return " + e + ".subList[" + std::to_string(j) + "].subName");
      expected.push_back("return " + e + ".subList[" + std::to_string(j) + "].subUrl");
    }
  }
  EXPECT_EQ(page.scripts, expected);
  EXPECT_EQ(page.scripts.size(), 1u + 2 * (3 + 2 * 2));

  ASSERT_EQ(videos.size(), 2u);
  EXPECT_EQ(videos[1].name, "[第2集]b");
  EXPECT_EQ(videos[1].url, "u1");
  EXPECT_EQ(videos[1].srt, (SubtitleMap{{"中", "t0"}, {"英", "t1"}}));
}

TEST(CoursePage, NamesAddressesAndTracks) {
  FakePage page;
  page.setList({entry("a", "u0"), entry("b", ""), {{"title", nullptr}, {"mp4SdUrl", nullptr}, {"subList", nlohmann::json::array()}},
                entry("d", "u3", {sub("中", "first"), sub("英", "e"), sub("中", "second")})});

  std::vector<VideoEntry> listed = readAllEntries(page, Quality::Sd, EpisodePrefix::Numbered);
  std::vector<VideoEntry> current = readAllEntries(page, Quality::Sd, EpisodePrefix::None, AddressFields::Orign);
  EXPECT_EQ(listed[2].name, "[第3集]");  // a null title is the empty text
  EXPECT_EQ(current[2].name, "");
  EXPECT_EQ(listed[3].name, "[第4集]d");
  EXPECT_EQ(current[3].name, "d");
  EXPECT_EQ(current[3].url, "o-d");  // the suffix picks the second field set

  EXPECT_EQ(listed[1].url, "");            // empty stays empty
  EXPECT_EQ(listed[2].url, std::nullopt);  // null stays null
  EXPECT_EQ(entryVideoUrl(page, 0, Quality::Hd), std::nullopt);  // a missing field reads as null

  // A name seen again keeps its place and takes the later address.
  EXPECT_EQ(listed[3].srt, (SubtitleMap{{"中", "second"}, {"英", "e"}}));
  EXPECT_TRUE(listed[0].srt.empty());
}

TEST(CoursePage, FailuresFromThePage) {
  FakePage page;
  EXPECT_THROW(entryCount(page), BrowserError);  // no state object
  page.setList(nlohmann::json::array({entry("a", "u0")}));
  EXPECT_THROW(entrySubtitles(page, 5), BrowserError);  // past the end
  page.globals["__NUXT__"]["state"]["movie"]["moiveList"] = "not a list";
  EXPECT_THROW(entryCount(page), std::runtime_error);  // no whole number
}

TEST(CoursePage, CountsBeyondAnyRealCourseFailAtOnce) {
  nlohmann::json tracks = nlohmann::json::array();
  for (int j = 0; j < 100; ++j) tracks.push_back(sub(std::to_string(j), "u"));
  // More tracks in all than the list may have: 301 entries of 100 each.
  nlohmann::json many = nlohmann::json::array();
  for (int i = 0; i < 301; ++i) many.push_back(entry(std::to_string(i), "u", tracks));
  const struct {
    nlohmann::json list;
    std::string refused;  // "": read
    bool at_once = true;  // refused before any entry past the first is read
  } cases[] = {
      {many, "subtitle tracks in all) > 30000", false},
      // Lists that only claim their length, as a page can make them.
      {nlohmann::json::parse(R"({"length":1000000000})"), "moiveList.length = 1000000000 > 10000"},
      {nlohmann::json::parse(R"({"length":10001})"), "moiveList.length = 10001 > 10000"},
      {nlohmann::json::array({entry("a", "u0", nlohmann::json::parse(R"({"length":1000000000})"))}),
       "subList.length = 1000000000 > 100"},
      {nlohmann::json::array({entry("a", "u0", nlohmann::json::parse(R"({"length":101})"))}), "subList.length = 101 > 100"},
      {nlohmann::json::array({entry("a", "u0", tracks)}), ""},
  };
  for (const auto& c : cases) {
    FakePage page;
    page.globals["__NUXT__"]["state"]["movie"]["moiveList"] = c.list;
    try {
      const std::vector<VideoEntry> videos = readAllEntries(page, Quality::Sd, EpisodePrefix::None);
      EXPECT_EQ(c.refused, "") << c.list.dump().substr(0, 80);
      ASSERT_EQ(videos.size(), 1u);
      EXPECT_EQ(videos[0].srt.size(), 100u);
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
      EXPECT_NE(c.refused, "") << e.what();
      // At once: nothing read past the count.
      EXPECT_NE(page.scripts.back().find(".length"), std::string::npos) << page.scripts.back();
      if (c.at_once) {
        EXPECT_LE(page.scripts.size(), 4u);  // the count, then a title, an address and the track count
      }
    }
  }
}

// A long reading shows how far it has come every two seconds, and the line goes at its end; a
// short one shows nothing. The clock moves half a second per entry.
TEST(CoursePage, ALongReadingShowsItsProgressEveryTwoSeconds) {
  FakePage page;
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 10; ++i) list.push_back(entry(std::to_string(i), "u"));
  page.setList(list);
  const struct {
    double seconds_per_entry;
    std::vector<std::string> shown;
  } cases[] = {
      {0.5, {"读取课程列表 (reading the list) 4/10", "读取课程列表 (reading the list) 8/10", ""}},
      {0.1, {}},
  };
  for (const auto& c : cases) {
    FakeConsole console;
    double now = 0;
    {
      ReadingProgress progress(console, [&now] { return now; });
      const EntriesRead told = progress.told();
      readAllEntries(page, Quality::Sd, EpisodePrefix::None, AddressFields::Plain, [&](long long done, long long total) {
        now += c.seconds_per_entry;
        told(done, total);
      });
    }
    EXPECT_EQ(console.progress(), c.shown) << c.seconds_per_entry;
  }
}

TEST(CoursePage, Elements) {
  FakePage page;
  page.elements = {{"li", {"", {}, {{"a", "a1"}}}},
                   {"a1", {"1", {{"href", "http://h/newview/movie/free?pid=P&mid=0"}}, {}}},
                   {"name", {"微积分", {}, {}}},
                   {"video", {"", {{"src", "http://h/v.mp4"}}, {}}}};
  page.first_by_class = {{"u-even", "li"}, {"t-container__linkhover", "name"}};
  page.first_by_tag = {{"video", "video"}};

  EXPECT_EQ(firstVideoPageLink(page, "http://h/special/sp/x.html"), "http://h/newview/movie/free?pid=P&mid=0");
  EXPECT_EQ(page.visited, std::vector<std::string>{"http://h/special/sp/x.html"});
  EXPECT_EQ(page.implicit_wait, 5);
  EXPECT_EQ(courseName(page), "微积分");
  EXPECT_EQ(playingVideoSrc(page), "http://h/v.mp4");
}

TEST(CoursePage, PlayingEntryIsMatchedAcrossTheOfferedQualities) {
  auto entryWith = [](const std::string& sd, const std::string& hd) {
    return nlohmann::json{{"title", "t"}, {"mp4SdUrl", sd}, {"mp4HdUrl", hd}, {"subList", nlohmann::json::array()}};
  };
  struct Case {
    const char* what;
    nlohmann::json list;
    std::optional<std::size_t> found;
  };
  const Case cases[] = {
      {"in the second offered quality's list", {entryWith("a", "x"), entryWith("b", "http://h/v.mp4")}, 1},
      {"in the first", {entryWith("http://h/v.mp4", "x"), entryWith("b", "y")}, 0},
      {"not found", {entryWith("a", "x"), entryWith("b", "y")}, std::nullopt},
      {"empty list", nlohmann::json::array(), std::nullopt},
  };
  for (const Case& c : cases) {
    FakePage page;
    page.setList(c.list);
    page.elements["v"].properties["src"] = "http://h/v.mp4";
    page.first_by_tag["video"] = "v";
    EXPECT_EQ(findPlayingEntry(page, {Quality::Sd, Quality::Hd}, AddressFields::Plain), c.found) << c.what;
  }
}
