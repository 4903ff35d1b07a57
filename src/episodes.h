// episodes.h: the episode syntax ("all", "1,3-9,12-15") and the download phase.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "webdriver/driver.h"

// The episode numbers a choice selects, kept as ranges so "1-99999999" costs nothing.
struct EpisodeSelection {
  std::vector<std::pair<long long, long long>> ranges;  // inclusive; a range with first > last selects nothing
  bool contains(long long episode) const;
};

// Comma-separated parts, each a number or a range "a-b" (more "-" keep the first number
// alone). Throws when a piece is no whole number, the empty piece included.
EpisodeSelection parseEpisodes(const std::string& parts);

// The download phase: the course folder, the episode choice turned into jobs on a
// pool of max_worker workers (or the current page's video on this thread), the wait,
// the closing message. Throws when anything failed, after every queued job has ended.
void downloadVideos(Driver& driver, const std::string& episode, const std::string& quality,
                    const std::string& orign, long long max_worker);
