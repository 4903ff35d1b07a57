// quality_test.cpp: detection of the offered qualities and the menu, against an in-memory page.
#include <gtest/gtest.h>

#include "app/quality_menu.h"
#include "fake_console.h"
#include "fake_page.h"

namespace {

// First entry with the given address fields.
FakePage pageWith(const nlohmann::json& fields) {
  FakePage page;
  // A copy, because the caller's fields are const and the list entry needs a title and an empty
  // subList beside them.
  nlohmann::json first = fields;
  first["title"] = "t";
  first["subList"] = nlohmann::json::array();
  // The explicit array call gives a list holding one object; plain braces around a single json
  // value can be read as a copy of that value. The probes at moiveList[0] therefore read the
  // caller's fields.
  page.setList(nlohmann::json::array({first}));
  return page;
}

using Codes = std::vector<Quality>;
constexpr Quality Sd = Quality::Sd, Hd = Quality::Hd, Shd = Quality::Shd, Share = Quality::Share;

// "1\n" -> {"1"}; "" -> no answer at all.
std::deque<std::string> answers(const std::string& typed) {
  // Without this return, size() - 1 would wrap to npos and substr would give "", so the console
  // would hold one empty line. That is the answer "\n" stands for, not the end of input meant
  // here.
  if (typed.empty()) return {};
  // Only the final character goes, so " 2 \n" becomes " 2 " and the spaces reach the code under
  // test.
  return {typed.substr(0, typed.size() - 1)};
}

}  // namespace

TEST(Quality, Detection) {
  // One row: the address fields of the page, the qualities expected in menu order, and the field
  // set they must come from. The what text names the row when a check fails.
  struct Case {
    const char* what;
    nlohmann::json fields;
    Codes codes;
    AddressFields found_in;
  };
  // Two or more plain addresses keep the plain set, as in row two with {Hd, Share}. With a single
  // one left, the Orign set is probed: it replaces the plain set if it offers anything, even just
  // Share, and otherwise the plain result stands.
  const Case cases[] = {
      {"all plain", {{"mp4SdUrl", "a"}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", "c"}, {"mp4ShareUrl", "d"}}, {Sd, Hd, Shd, Share}, AddressFields::Plain},
      {"Sd, Shd empty", {{"mp4SdUrl", ""}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", ""}, {"mp4ShareUrl", "d"}}, {Hd, Share}, AddressFields::Plain},
      // Only what a download could fetch is offered.
      {"null and missing are not offered", {{"mp4SdUrl", nullptr}, {"mp4ShdUrl", "c"}, {"mp4ShareUrl", "d"}}, {Shd, Share}, AddressFields::Plain},
      {"only Share plain falls back",
       {{"mp4SdUrl", ""}, {"mp4HdUrl", ""}, {"mp4ShdUrl", ""}, {"mp4ShareUrl", "d"},
        {"mp4SdUrlOrign", "x"}, {"mp4HdUrlOrign", ""}, {"mp4ShdUrlOrign", "y"}, {"mp4ShareUrlOrign", "z"}},
       {Sd, Shd, Share}, AddressFields::Orign},
      {"fallback taken once",
       {{"mp4SdUrl", ""}, {"mp4HdUrl", ""}, {"mp4ShdUrl", ""}, {"mp4ShareUrl", "d"},
        {"mp4SdUrlOrign", ""}, {"mp4HdUrlOrign", ""}, {"mp4ShdUrlOrign", ""}, {"mp4ShareUrlOrign", "z"}},
       {Share}, AddressFields::Orign},
      {"an Orign set without any video is not taken",
       {{"mp4SdUrl", nullptr}, {"mp4HdUrl", ""}, {"mp4ShareUrl", "d"}}, {Share}, AddressFields::Plain},
  };
  for (const Case& c : cases) {
    FakePage page = pageWith(c.fields);
    QualityDetection d = detectQualities(page);
    EXPECT_EQ(d.offered, c.codes) << c.what;
    EXPECT_EQ(d.fields, c.found_in) << c.what;
  }
  // Only Sd is present, so the detection goes through both sets: four plain probes, then four
  // Orign ones, which makes the eight scripts counted below. The result is ignored because the
  // recorded scripts are what matters here.
  FakePage page = pageWith({{"mp4SdUrl", "a"}});
  detectQualities(page);
  EXPECT_EQ(page.scripts.front(), "return __NUXT__.state.movie.moiveList[0].mp4SdUrl");
  // One code offered: the Orign set is probed too, and, holding nothing, not taken.
  EXPECT_EQ(page.scripts.size(), 8u);
  // With Sd probed first and the Orign Share last, the two ends of the sequence are pinned down.
  EXPECT_EQ(page.scripts.back(), "return __NUXT__.state.movie.moiveList[0].mp4ShareUrlOrign");
}

TEST(Quality, Choice) {
  const nlohmann::json all = {{"mp4SdUrl", "a"}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", "c"}, {"mp4ShareUrl", "d"}};
  struct Case {
    nlohmann::json fields;
    std::string typed;
    Quality quality;
  };
  // An empty line takes the best quality other than Share: Shd in the first row, Hd in the fourth,
  // where Shd has no address. In the last row Hd is the only one besides Share, so it is taken
  // without a question.
  const Case cases[] = {
      {all, "\n", Shd},
      {all, "1\n", Sd},
      {all, " 2 \n", Hd},
      {{{"mp4SdUrl", "a"}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", ""}, {"mp4ShareUrl", "d"}}, "\n", Hd},
      {{{"mp4SdUrl", ""}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", ""}, {"mp4ShareUrl", "d"}}, "", Hd},  // asks nothing
  };
  for (const Case& c : cases) {
    FakePage page = pageWith(c.fields);
    FakeConsole console(answers(c.typed));
    QualityChoice choice = chooseQuality(page, console);
    EXPECT_EQ(choice.quality, c.quality) << c.typed;
    EXPECT_EQ(choice.fields, AddressFields::Plain);
    // This console has no answers to give, and nothing may have been shown, so the choice must
    // have come from the page alone.
    if (c.typed.empty()) {
      EXPECT_EQ(console.shown(), "");
    }
  }

  FakePage page = pageWith(all);
  FakeConsole console({""});
  chooseQuality(page, console);
  // Share is offered by the page but absent from the menu, which numbers only the three others.
  // Comparing the whole deque also checks that the question is put once.
  EXPECT_EQ(console.prompts(), std::deque<std::string>{"检测到有画质 1.标清 2.高清 3.超清 请选择(默认:最高画质):"});
}

TEST(Quality, ChoiceFailures) {
  const nlohmann::json all = {{"mp4SdUrl", "a"}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", "c"}, {"mp4ShareUrl", "d"}};
  // The menu runs from 1 to 3, so 0 and 4 are the nearest numbers outside it. The last entry is
  // the end of input while a question is waiting, unlike an empty line, which would pick the
  // default.
  for (const std::string typed : {"x\n", "0\n", "4\n", "-1\n", ""}) {
    FakePage page = pageWith(all);
    FakeConsole console(answers(typed));
    EXPECT_THROW(chooseQuality(page, console), std::runtime_error) << typed;
  }
  // Only the merged video: the failure points at the format that takes it.
  for (const nlohmann::json& merged_only : {nlohmann::json{{"mp4SdUrl", ""}, {"mp4HdUrl", nullptr}, {"mp4ShareUrl", "d"}},
                                            nlohmann::json{{"mp4ShareUrl", "d"}}}) {
    FakePage page = pageWith(merged_only);
    FakeConsole console;
    try {
      chooseQuality(page, console);
      // Reached only when nothing was thrown. An exception of another type isn't caught here and
      // fails the test by itself.
      ADD_FAILURE() << merged_only;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("-f 2"), std::string::npos) << e.what();
    }
  }
  // No merged video is no failure: the others are there to download.
  FakePage no_share = pageWith({{"mp4SdUrl", "a"}, {"mp4HdUrl", "b"}, {"mp4ShdUrl", "c"}, {"mp4ShareUrl", ""}});
  FakeConsole console({""});
  EXPECT_EQ(chooseQuality(no_share, console).quality, Shd);
}
