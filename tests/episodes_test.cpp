// episodes_test.cpp: the episode syntax.
#include <gtest/gtest.h>

#include "site/episodes.h"

// Each text is parsed, then probed with contains() for 1 to 16 only. "0" and "17,100" therefore
// show that such numbers parse without throwing and select nothing in that window, not what
// contains() says of 0, 17 or 100.
TEST(Episodes, Selection) {
  struct Case {
    std::string text;
    std::vector<long long> selected;  // of 1..16
  };
  const Case cases[] = {
      {"1,3-9,12-15", {1, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15}},
      {"9-3", {}},
      {"2-4-6", {2}},
      {" 2 - 4 , 6 ", {2, 3, 4, 6}},
      {"0", {}},
      {"17,100", {}},
      {"3,3,3-4", {3, 4}},
      {"12,1", {1, 12}},
      {"1-16", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"1-99999999999", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const Case& c : cases) {
    EpisodeSelection s = parseEpisodes(c.text);
    std::vector<long long> got;
    // Probing upwards gives ascending order without repeats however the text was typed: "12,1"
    // yields {1, 12}.
    for (long long p = 1; p <= 16; ++p)
      if (s.contains(p)) got.push_back(p);
    EXPECT_EQ(got, c.selected) << c.text;
  }
}

TEST(Episodes, Failures) {
  // "all" must throw here though parseEpisodeChoice takes it. A reversed range such as "9-3" is no
  // failure: it parses and selects nothing.
  for (const std::string bad : {"-3", "3-", "1,", ",1", "", "a", "ALL", "all", "1,,2", "1-x", "1;2"})
    EXPECT_THROW(parseEpisodes(bad), std::runtime_error) << bad;
}

TEST(Episodes, JobsChosenFromTheList) {
  std::vector<VideoEntry> list;
  for (const char* name : {"a", "b", "c", "d"}) list.push_back({name, std::string(name) + ".mp4", {}});
  struct Case {
    std::string typed;
    std::vector<std::string> jobs;
  };
  // Numbers are 1-based places in the list, and jobs keep list order: "4,1-2" gives a, b, d. "5-9"
  // lies past the four entries and gives no jobs rather than an error.
  const Case cases[] = {
      {"all", {"a", "b", "c", "d"}},
      {"origin", {}},  // the current page is no selection from the list
      {"4,1-2", {"a", "b", "d"}},
      {"3,3", {"c"}},
      {"5-9", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const VideoEntry& job : chooseJobs(parseEpisodeChoice(c.typed), list)) got.push_back(job.name);
    EXPECT_EQ(got, c.jobs) << c.typed;
  }
  EXPECT_TRUE(chooseJobs(parseEpisodeChoice("all"), {}).empty());
  EXPECT_THROW(parseEpisodeChoice("Origin"), std::runtime_error);  // keywords are exact
}

// A choice that reaches past the course's end: a note when some episodes are in it, none otherwise.
TEST(Episodes, ChoicesPastTheEnd) {
  // The flag says whether a note is due for a course of 3. "1,4" reaches past it; "9-4" is
  // reversed and "0,2" only falls below 1, so neither does.
  const std::pair<std::string, bool> cases[] = {
      {"2-9", true}, {"1,4", true}, {"1-3", false}, {"all", false}, {"origin", false}, {"9-4", false}, {"0,2", false},
  };
  for (const auto& [typed, noted] : cases)
    EXPECT_EQ(episodesPastTheEnd(parseEpisodeChoice(typed), 3),
              noted ? "注意 (note): 所选集数超出课程的 3 集，超出的不下载：\"" + typed +
                          "\" (the choice names episodes past the course's 3; those are left out)"
                    : "")
        << typed;
}
