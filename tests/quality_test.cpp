// quality_test.cpp: detection of the offered qualities and the menu, against an in-memory page.
#include <gtest/gtest.h>

#include "fake_page.h"
#include "quality.h"
#include "stdin_from.h"

namespace {

// First entry with the given address fields.
FakePage pageWith(const nlohmann::json& fields) {
  FakePage page;
  nlohmann::json first = fields;
  first["title"] = "t";
  first["subList"] = nlohmann::json::array();
  page.setList(nlohmann::json::array({first}));
  return page;
}

using Codes = std::vector<std::string>;

}  // namespace

TEST(Quality, Detection) {
  struct Case {
    const char* what;
    nlohmann::json fields;
    Codes codes;
    std::string orign;
  };
  const Case cases[] = {
      {"all plain", {{"mp4SdUrl", "a"}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", "c"}, {"mp4ShareUrl", "d"}}, {"Sd", "Hd", "Shd", "Share"}, ""},
      {"Sd, Shd empty", {{"mp4SdUrl", ""}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", ""}, {"mp4ShareUrl", "d"}}, {"Hd", "Share"}, ""},
      {"null and missing count as offered", {{"mp4SdUrl", nullptr}, {"mp4ShdUrl", ""}, {"mp4ShareUrl", "d"}}, {"Sd", "Hd", "Share"}, ""},
      {"only Share plain falls back",
       {{"mp4SdUrl", ""}, {"mp4HdUrl", ""}, {"mp4ShdUrl", ""}, {"mp4ShareUrl", "d"},
        {"mp4SdUrlOrign", "x"}, {"mp4HdUrlOrign", ""}, {"mp4ShdUrlOrign", "y"}, {"mp4ShareUrlOrign", "z"}},
       {"Sd", "Shd", "Share"}, "Orign"},
      {"fallback taken once",
       {{"mp4SdUrl", ""}, {"mp4HdUrl", ""}, {"mp4ShdUrl", ""}, {"mp4ShareUrl", "d"},
        {"mp4SdUrlOrign", ""}, {"mp4HdUrlOrign", ""}, {"mp4ShdUrlOrign", ""}, {"mp4ShareUrlOrign", "z"}},
       {"Share"}, "Orign"},
  };
  for (const Case& c : cases) {
    FakePage page = pageWith(c.fields);
    QualityDetection d = getVideoQualities(page);
    EXPECT_EQ(d.codes, c.codes) << c.what;
    EXPECT_EQ(d.orign, c.orign) << c.what;
  }
  FakePage page = pageWith({{"mp4SdUrl", "a"}});
  getVideoQualities(page);
  EXPECT_EQ(page.scripts.front(), "return __NUXT__.state.movie.moiveList[0].mp4SdUrl");
  EXPECT_EQ(page.scripts.size(), 4u);
}

TEST(Quality, Choice) {
  const nlohmann::json all = {{"mp4SdUrl", "a"}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", "c"}, {"mp4ShareUrl", "d"}};
  struct Case {
    nlohmann::json fields;
    std::string typed, quality;
  };
  const Case cases[] = {
      {all, "\n", "Shd"},
      {all, "1\n", "Sd"},
      {all, " 2 \n", "Hd"},
      {{{"mp4SdUrl", "a"}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", ""}, {"mp4ShareUrl", "d"}}, "\n", "Hd"},
      {{{"mp4SdUrl", ""}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", ""}, {"mp4ShareUrl", "d"}}, "", "Hd"},  // asks nothing
  };
  for (const Case& c : cases) {
    FakePage page = pageWith(c.fields);
    StdinFrom in(c.typed);
    testing::internal::CaptureStdout();
    auto [quality, orign] = chooseQuality(page);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quality, c.quality) << c.typed;
    EXPECT_EQ(orign, "");
    if (c.typed.empty()) EXPECT_EQ(shown, "");
  }

  FakePage page = pageWith(all);
  StdinFrom in("\n");
  testing::internal::CaptureStdout();
  chooseQuality(page);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "检测到有画质 1.标清 2.高清 3.超清 请选择(默认:最高画质):");
}

TEST(Quality, ChoiceFailures) {
  const nlohmann::json all = {{"mp4SdUrl", "a"}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", "c"}, {"mp4ShareUrl", "d"}};
  for (const std::string typed : {"x\n", "0\n", "4\n", "-1\n", ""}) {
    FakePage page = pageWith(all);
    StdinFrom in(typed);
    testing::internal::CaptureStdout();
    EXPECT_THROW(chooseQuality(page), std::runtime_error) << typed;
    testing::internal::GetCapturedStdout();
  }
  FakePage no_share = pageWith({{"mp4SdUrl", "a"}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", "c"}, {"mp4ShareUrl", ""}});
  EXPECT_THROW(chooseQuality(no_share), std::runtime_error);
}
