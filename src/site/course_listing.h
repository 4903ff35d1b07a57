// course_listing.h: what a course holds, read without downloading (--list, --json): each chosen
// episode's title, its address per offered quality and its subtitle tracks, and their two printed forms.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/driver.h"
#include "site/course_page.h"
#include "site/episodes.h"
#include "site/quality_codes.h"
#include "site/video_entry.h"

struct ListedEpisode {
  long long number = 0;  // counted from 1, as the episode choice counts
  std::string title;
  // The qualities the course offers that this episode has a video address for (null and the
  // empty text are none), in the order of kQualities: what a download of it can fetch.
  std::vector<std::pair<Quality, std::string>> addresses;
  SubtitleMap tracks;
};

struct CourseListing {
  std::string course;  // the course name on the page
  std::string link;    // as given
  long long course_episodes = 0;  // entries in the course's list, shown or not
  std::vector<ListedEpisode> episodes;
};

// Reads the chosen episodes of the course on the video page the session shows, with the quality
// detection of the menu. A list of one entry is that entry, and the current page is the entry the
// page plays, as when downloading. Throws when a selection names no episode of the course.
CourseListing readCourseListing(Driver& driver, const std::string& link, const EpisodeChoice& choice,
                                const EntriesRead& told = {});

// For reading: the course, its link, how many episodes are shown of how many, then per episode "[第N集]title" and two indented lines with
// the qualities and the subtitle tracks. Names lose their control characters.
std::vector<std::string> listingLines(const CourseListing& listing);

// One line of JSON: {"course", "link", "episodes": [{"number", "title", "qualities": {"sd": address,
// ...}, "tracks": [{"name", "url"}]}]}; quality keys are the command line's names (share: the
// video with the subtitles merged in).
std::string listingJson(const CourseListing& listing);
