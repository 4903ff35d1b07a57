// episodes.h: the episode choice ("all", "origin", "1,3-9,12-15") and the jobs it selects from a list (pure).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "site/video_entry.h"

// The episode numbers a choice selects, kept as ranges so "1-99999999" costs nothing.
struct EpisodeSelection {
  std::vector<std::pair<long long, long long>> ranges;  // inclusive; a range with first > last selects nothing
  bool contains(long long episode) const;
};

// Comma-separated parts, each a number or a range "a-b" (more "-" keep the first number
// alone). Throws when a piece is no whole number, the empty piece included.
EpisodeSelection parseEpisodes(const std::string& parts);

struct EpisodeChoice {
  enum class Kind { All, CurrentPage, Selection };
  Kind kind = Kind::All;
  EpisodeSelection selection;  // for Selection
  std::string typed;           // as typed, for messages
};

// "all", "origin", or the episode syntax; throws as parseEpisodes does. Keywords are exact.
EpisodeChoice parseEpisodeChoice(const std::string& typed);

// The entries a choice selects, in list order; position p of the list is episode p + 1.
// The current page is not a selection from the list: it selects nothing here.
std::vector<VideoEntry> chooseJobs(const EpisodeChoice& choice, const std::vector<VideoEntry>& list);

// A choice that fits no episode of the course: the user's value was wrong, as a bad option is
// (the run of links ends with status 2 when this is all that failed).
struct EpisodeChoiceFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The failure of a selection that names no episode of a course of count entries: such a run
// would otherwise end as a success with nothing done.
EpisodeChoiceFailure noEpisodeChosen(const EpisodeChoice& choice, std::size_t count);

// The warning for a selection that names episodes past a course of count entries as well as
// some in it; "" when it names none past the end.
std::string episodesPastTheEnd(const EpisodeChoice& choice, std::size_t count);
