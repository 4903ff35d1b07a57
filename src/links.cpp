// links.cpp: a link's fields, its kind, and the course-intro rewrite.
#include "links.h"

#include <stdexcept>

#include "build_settings.h"
#include "text.h"
#include "messages.h"

LinkFields takeLinkFields(const std::string& url) {
  // Typed through a pipe from a file in another encoding (GBK, say), a link holds bytes that
  // cannot name a page; the message leaves them out.
  if (!isUtf8(url)) throw std::runtime_error(kLinkNotUtf8);
  std::vector<std::string> fields = splitAll(url, "/");
  if (fields.size() < 6)
    throw std::runtime_error(bilingual("链接格式不对：应形如 http://主机/路径/路径/页面",
                                       "link has fewer than six \"/\"-separated fields") +
                             ": " + url);
  const std::string& sixth = fields[5];
  return {fields[3], sixth.substr(0, sixth.find('?'))};
}

LinkKind classifyLink(const LinkFields& fields) {
  if (fields.type == "free") return LinkKind::VideoPage;
  if (fields.type == "courseintro") return LinkKind::CourseIntro;
  if (fields.website == "special") return LinkKind::OldCourseList;
  return LinkKind::Unrecognised;
}

std::string courseListLinkFor(const std::string& course_intro_link) {
  std::vector<std::string> pieces = splitAll(course_intro_link, "%2F");
  if (pieces.size() < 4)
    throw std::runtime_error(bilingual("课程介绍链接中找不到课程页面", "course-intro link has fewer than three \"%2F\"") +
                             ": " + course_intro_link);
  return "http://" + siteHost() + "/special/sp/" + pieces[3];
}
