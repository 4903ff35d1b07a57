// course_site.h: the one face the front ends read the site through: what kind of page a link
// names, its video page opened, and the course on it (name, list, qualities, the entry the page
// plays, the listing). This build's layout is one implementation; another layout of the site
// would be a second one, and the front ends would not change.
#pragma once

#include <string>
#include <vector>

#include "browser/driver.h"
#include "site/course_listing.h"
#include "site/course_page.h"
#include "site/episodes.h"
#include "site/links.h"
#include "site/quality.h"
#include "site/video_entry.h"

class CourseSite {
 public:
  virtual ~CourseSite() = default;

  // The kind of page a link names; throws, saying why, for text that is no link of the site.
  virtual LinkKind kindOf(const std::string& link) const = 0;
  // Opens the video page a link of a known kind leads to; every later read is of that page.
  virtual void openVideoPage(Driver& driver, LinkKind kind, const std::string& link) const = 0;

  virtual std::string courseName(Driver& driver) const = 0;
  virtual long long entryCount(Driver& driver) const = 0;
  // The qualities a user may choose among (the merged-subtitle one aside), low to high; throws
  // when the course offers none.
  virtual QualityDetection choosableQualities(Driver& driver) const = 0;
  // The whole list, its addresses in the chosen quality.
  virtual std::vector<VideoEntry> entries(Driver& driver, const QualityChoice& quality, EpisodePrefix prefix,
                                          const EntriesRead& told) const = 0;
  // The entry the page plays, read from the list in the chosen quality.
  virtual VideoEntry playingEntry(Driver& driver, const QualityChoice& quality, const EntriesRead& told) const = 0;
  // What the chosen episodes hold, read without downloading.
  virtual CourseListing listing(Driver& driver, const std::string& link, const EpisodeChoice& choice,
                                const EntriesRead& told) const = 0;
};

// The site this build reads.
const CourseSite& courseSite();
