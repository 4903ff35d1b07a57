// course_page.h: reading the course (entries, titles, addresses, subtitles) from the page through the driver.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/driver.h"
#include "site/quality_codes.h"
#include "site/video_entry.h"

// Told after each entry of the list is read: done of total. A long reading shows it (ReadingProgress).
using EntriesRead = std::function<void(long long done, long long total)>;

// At most this many subtitle tracks in a whole list, besides at most 100 for one entry: every value
// is read on its own (about a millisecond each), so a page must not make the reading last hours.
constexpr long long kMaxSubtitleTracksInAll = 30000;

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
// tracks_left, when given: how many more tracks the list may have; the entry's count is taken from
// it, and a count beyond it throws.
SubtitleMap entrySubtitles(Driver& driver, long long index, long long* tracks_left = nullptr);
std::vector<VideoEntry> readAllEntries(Driver& driver, Quality quality, EpisodePrefix prefix,
                                       AddressFields fields = AddressFields::Plain, const EntriesRead& told = {});

// The position of the entry the page plays: each offered quality's addresses are read in turn and
// compared with the player's (titles and tracks play no part, so they are not read). Nothing when
// no entry matches.
std::optional<std::size_t> findPlayingEntry(Driver& driver, const std::vector<Quality>& offered,
                                            AddressFields fields, const EntriesRead& told = {});
