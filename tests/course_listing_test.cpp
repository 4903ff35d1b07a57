// course_listing_test.cpp: which episodes a listing shows, their qualities and tracks, and its two printed forms.
#include "site/course_listing.h"

#include <gtest/gtest.h>

#include "fake_page.h"

namespace {

// A course of three entries playing entry 2: entry 1 in every plain quality with two tracks (the
// second name twice), entry 2 without Hd, entry 3 with Sd held as null and no track.
FakePage threeEntryCourse() {
  FakePage page;
  auto entry = [](int i, const nlohmann::json& hd, const nlohmann::json& sd, const nlohmann::json& tracks) {
    const std::string n = std::to_string(i);
    return nlohmann::json{{"title", "第" + n + "讲"},    {"mp4SdUrl", sd},          {"mp4HdUrl", hd},
                          {"mp4ShdUrl", "http://m/" + n + "shd"}, {"mp4ShareUrl", "http://m/" + n + "share"},
                          {"subList", tracks}};
  };
  const nlohmann::json tracks = {{{"subName", "中文"}, {"subUrl", "http://m/1zh"}},
                                 {{"subName", "英文"}, {"subUrl", "http://m/1en-old"}},
                                 {{"subName", "英文"}, {"subUrl", "http://m/1en"}}};
  page.setList({entry(1, "http://m/1hd", "http://m/1sd", tracks),
                entry(2, "", "http://m/2sd", nlohmann::json::array()),
                entry(3, "http://m/3hd", nullptr, nlohmann::json::array())});
  page.elements["name"].text = "课程\x1b[31m名";
  page.first_by_class["t-container__linkhover"] = "name";
  page.elements["video"].properties["src"] = "http://m/2sd";
  page.first_by_tag["video"] = "video";
  return page;
}

std::vector<long long> numbersOf(const CourseListing& listing) {
  std::vector<long long> numbers;
  for (const ListedEpisode& e : listing.episodes) numbers.push_back(e.number);
  return numbers;
}

}  // namespace

TEST(CourseListing, TheChoiceSelectsTheEpisodesShown) {
  struct Case {
    std::string choice;
    std::vector<long long> numbers;
  };
  const Case cases[] = {
      {"all", {1, 2, 3}},
      {"origin", {2}},  // the entry the page plays
      {"3,1", {1, 3}},  // in list order
      {"2-9", {2, 3}},
  };
  for (const Case& c : cases) {
    FakePage page = threeEntryCourse();
    EXPECT_EQ(numbersOf(readCourseListing(page, "L", parseEpisodeChoice(c.choice))), c.numbers) << c.choice;
  }
  FakePage page = threeEntryCourse();
  EXPECT_THROW(readCourseListing(page, "L", parseEpisodeChoice("4-9")), std::runtime_error);

  // A list of one entry is that entry, whatever the choice.
  FakePage one = threeEntryCourse();
  nlohmann::json& list = one.globals["__NUXT__"]["state"]["movie"]["moiveList"];
  list.erase(list.begin() + 1, list.end());
  EXPECT_EQ(numbersOf(readCourseListing(one, "L", parseEpisodeChoice("3"))), std::vector<long long>{1});
}

TEST(CourseListing, QualitiesPerEpisodeAndTracks) {
  FakePage page = threeEntryCourse();
  const CourseListing listing = readCourseListing(page, "http://site/l", parseEpisodeChoice("all"));
  using Addresses = std::vector<std::pair<Quality, std::string>>;
  ASSERT_EQ(listing.episodes.size(), 3u);
  EXPECT_EQ(listing.episodes[0].addresses,
            (Addresses{{Quality::Sd, "http://m/1sd"}, {Quality::Hd, "http://m/1hd"}, {Quality::Shd, "http://m/1shd"},
                       {Quality::Share, "http://m/1share"}}));
  // An empty address or null is not offered for that episode, as in the detection.
  EXPECT_EQ(listing.episodes[1].addresses, (Addresses{{Quality::Sd, "http://m/2sd"}, {Quality::Shd, "http://m/2shd"},
                                                      {Quality::Share, "http://m/2share"}}));
  EXPECT_EQ(listing.episodes[2].addresses, (Addresses{{Quality::Hd, "http://m/3hd"}, {Quality::Shd, "http://m/3shd"},
                                                      {Quality::Share, "http://m/3share"}}));
  EXPECT_EQ(listing.episodes[0].tracks, (SubtitleMap{{"中文", "http://m/1zh"}, {"英文", "http://m/1en"}}));

  EXPECT_EQ(listingLines(listing), (std::vector<std::string>{
                                       "课程: 课程_[31m名",
                                       "链接 (link): http://site/l",
                                       "共3集，列出3集 (episodes listed: 3 of 3)",
                                       "[第1集]第1讲",
                                       "    画质 (qualities): 标清 高清 超清 标清（包含字幕）",
                                       "    字幕 (subtitles): 中文, 英文",
                                       "[第2集]第2讲",
                                       "    画质 (qualities): 标清 超清 标清（包含字幕）",
                                       "    字幕 (subtitles): 无 (none)",
                                       "[第3集]第3讲",
                                       "    画质 (qualities): 高清 超清 标清（包含字幕）",
                                       "    字幕 (subtitles): 无 (none)",
                                   }));

  const nlohmann::json json = nlohmann::json::parse(listingJson(listing));
  EXPECT_EQ(listingJson(listing).find('\n'), std::string::npos);
  EXPECT_EQ(json["course"], "课程\x1b[31m名");
  EXPECT_EQ(json["link"], "http://site/l");
  EXPECT_EQ(json["episodes"][0],
            (nlohmann::json{{"number", 1},
                            {"title", "第1讲"},
                            {"qualities",
                             {{"sd", "http://m/1sd"}, {"hd", "http://m/1hd"}, {"shd", "http://m/1shd"}, {"share", "http://m/1share"}}},
                            {"tracks",
                             {{{"name", "中文"}, {"url", "http://m/1zh"}}, {{"name", "英文"}, {"url", "http://m/1en"}}}}}));
  EXPECT_EQ(json["episodes"][1]["qualities"].size(), 3u);
  EXPECT_FALSE(json["episodes"][2]["qualities"].contains("sd"));
  EXPECT_EQ(json["episodes"][2]["tracks"], nlohmann::json::array());
}

TEST(CourseListing, TheOrignFieldsWhenThePlainOnesOfferOnlyShare) {
  FakePage page;
  page.setList({{{"title", "t"},
                 {"mp4SdUrl", ""}, {"mp4HdUrl", ""}, {"mp4ShdUrl", ""}, {"mp4ShareUrl", "http://m/share"},
                 {"mp4SdUrlOrign", "http://m/sd-o"}, {"mp4HdUrlOrign", ""}, {"mp4ShdUrlOrign", "http://m/shd-o"},
                 {"mp4ShareUrlOrign", "http://m/share-o"},
                 {"subList", nlohmann::json::array()}}});
  page.elements["name"].text = "c";
  page.first_by_class["t-container__linkhover"] = "name";
  const nlohmann::json json =
      nlohmann::json::parse(listingJson(readCourseListing(page, "L", parseEpisodeChoice("all"))));
  EXPECT_EQ(json["episodes"][0]["qualities"],
            (nlohmann::json{{"sd", "http://m/sd-o"}, {"shd", "http://m/shd-o"}, {"share", "http://m/share-o"}}));
}
