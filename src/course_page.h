// course_page.h: reading the course (entries, titles, addresses, subtitles) from the page through the driver.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "quality_codes.h"
#include "video_entry.h"
#include "browser/driver.h"

// Whether entry names carry their "[第N集]" episode prefix.
enum class EpisodePrefix { Numbered, None };

// Opens a course list page and returns the link of its first video page.
std::string firstVideoPageLink(Driver& driver, const std::string& list_link);
std::string courseName(Driver& driver);
// The address the page's video element plays.
std::string playingVideoSrc(Driver& driver);
long long entryCount(Driver& driver);
std::string entryTitle(Driver& driver, long long index);
// fields picks the set of address fields the video addresses are read from.
std::optional<std::string> entryVideoUrl(Driver& driver, long long index, Quality quality,
                                         AddressFields fields = AddressFields::Plain);
SubtitleMap entrySubtitles(Driver& driver, long long index);
std::vector<VideoEntry> readAllEntries(Driver& driver, Quality quality, EpisodePrefix prefix,
                                       AddressFields fields = AddressFields::Plain);

// The position of the entry the page plays: each offered quality's list is read in turn and
// its addresses compared with the player's. Nothing when no entry matches.
std::optional<std::size_t> findPlayingEntry(Driver& driver, const std::vector<Quality>& offered,
                                            AddressFields fields);
