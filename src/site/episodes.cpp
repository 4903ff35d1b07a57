// episodes.cpp: the episode syntax and the choice of jobs from the course's list.
#include "site/episodes.h"

#include <algorithm>

#include "common/messages.h"
#include "common/numbers.h"
#include "common/text.h"

// Turns a typed episode choice into inclusive number ranges, then matches those ranges against a
// course's list. parseEpisodeChoice runs before the list is needed; chooseJobs then tests each
// position through contains. The two message builders take only the choice and the entry count, so
// they need no page or driver.
bool EpisodeSelection::contains(long long episode) const {
  return std::any_of(ranges.begin(), ranges.end(),
                     [episode](const auto& r) { return r.first <= episode && episode <= r.second; });
}

EpisodeSelection parseEpisodes(const std::string& parts) {
  EpisodeSelection selection;
  for (const std::string& part : splitAll(parts, ",")) {
    std::vector<std::string> pieces = splitAll(part, "-");
    long long first = parseWholeNumber(pieces[0]);
    // With "7" the range becomes 7 to 7; "3-9-12" splits into three pieces, so it also falls back
    // to 3 to 3.
    long long last = pieces.size() == 2 ? parseWholeNumber(pieces[1]) : first;
    selection.ranges.emplace_back(first, last);
  }
  return selection;
}

EpisodeChoice parseEpisodeChoice(const std::string& typed) {
  if (typed == "all") return {EpisodeChoice::Kind::All, {}, typed};
  if (typed == "origin") return {EpisodeChoice::Kind::CurrentPage, {}, typed};
  return {EpisodeChoice::Kind::Selection, parseEpisodes(typed), typed};
}

std::vector<VideoEntry> chooseJobs(const EpisodeChoice& choice, const std::vector<VideoEntry>& list) {
  // An empty result is therefore not proof of a bad selection: check the kind before treating it
  // as one.
  if (choice.kind == EpisodeChoice::Kind::CurrentPage) return {};
  if (choice.kind == EpisodeChoice::Kind::All) return list;
  std::vector<VideoEntry> jobs;
  // Walking the list instead of the ranges bounds the work by its size and keeps overlaps from
  // repeating a job: "3,1-3" gives entries 1, 2, 3 once each.
  for (std::size_t p = 1; p <= list.size(); ++p)
    if (choice.selection.contains(static_cast<long long>(p))) jobs.push_back(list[p - 1]);
  return jobs;
}

EpisodeChoiceFailure noEpisodeChosen(const EpisodeChoice& choice, std::size_t count) {
  return EpisodeChoiceFailure(bilingual("所选的集数不在课程中：\"" + choice.typed + "\"，课程共 " + std::to_string(count) + " 集",
                                      "no episode of the " + std::to_string(count) + " matches the choice"));
}

std::string episodesPastTheEnd(const EpisodeChoice& choice, std::size_t count) {
  if (choice.kind != EpisodeChoice::Kind::Selection) return "";
  // For 20 entries, "18-25" counts as past the end, but the reversed "30-25" does not, since it
  // selects nothing.
  const auto past = [count](const auto& r) { return r.first <= r.second && r.second > static_cast<long long>(count); };
  if (std::none_of(choice.selection.ranges.begin(), choice.selection.ranges.end(), past)) return "";
  const std::string n = std::to_string(count);
  return bilingual("注意", "note") + ": " +
         bilingual("所选集数超出课程的 " + n + " 集，超出的不下载：\"" + choice.typed + "\"",
                   "the choice names episodes past the course's " + n + "; those are left out");
}
