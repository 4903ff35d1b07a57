// links.h: a link's fields, its kind, and the course-intro to course-list rewrite (pure rules).
#pragma once

#include <string>

#include "common/messages.h"

struct LinkFields {
  std::string website;  // fourth "/"-separated field, compared whole
  std::string type;     // sixth field, cut at its first "?"
};

enum class LinkKind { VideoPage, CourseIntro, OldCourseList, Unrecognised };

inline const std::string kLinkNotUtf8 = bilingual("链接不是 UTF-8 文本", "the link is not UTF-8 text");

// Throws when the link is not UTF-8 text or has fewer than six fields.
LinkFields takeLinkFields(const std::string& url);

LinkKind classifyLink(const LinkFields& fields);

// The old-style course list link for a course-intro link; throws with fewer than three "%2F".
std::string courseListLinkFor(const std::string& course_intro_link);

// A link given on the command line or in a batch file, as the run opens it: "http://" put before
// one typed without a scheme ("host/path", as a browser's address bar takes it). Throws, in words
// that say what to do, for a scheme other than http or https ("htp://"), and for text that is no
// link at all (a file's name: -a reads links from a file).
std::string runnableLink(const std::string& typed);
