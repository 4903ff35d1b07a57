// episodes.h: the episode syntax ("all", "1,3-9,12-15") and the download phase.
#pragma once

#include <set>
#include <string>

#include "webdriver/driver.h"

// Episode numbers selected by comma-separated parts, each a number or a range "a-b".
// Throws when a piece is no whole number.
std::set<long long> parseEpisodes(const std::string& parts);

// The download phase: the course folder, the episode choice turned into jobs on a
// pool of max_worker workers (or the current page's video on this thread), the wait,
// the closing message. Throws when anything fails, after every queued job has ended.
void downloadVideos(Driver& driver, const std::string& episode, const std::string& quality,
                    const std::string& orign, long long max_worker);
