// links.cpp: a link's fields, its kind, and the course-intro rewrite.
#include "site/links.h"

#include <cctype>
#include <stdexcept>

#include "common/messages.h"
#include "common/text.h"
#include "site/build_settings.h"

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

std::string runnableLink(const std::string& typed) {
  const std::size_t scheme_end = typed.find("://");
  if (scheme_end == std::string::npos) {
    // "host/path": a host holds a dot or a port before the first slash, and no blank.
    const std::size_t slash = typed.find('/');
    const std::string host = typed.substr(0, slash);
    if (slash != std::string::npos && slash > 0 && host.find_first_of(".:") != std::string::npos &&
        host.find(' ') == std::string::npos)
      return "http://" + typed;
    throw std::runtime_error(bilingual("不是链接", "not a link") + ": " + typed + "; " +
                             bilingual("链接以 http:// 或 https:// 开头；要从文件读取链接请用 -a 文件",
                                       "a link starts with http:// or https://; to read links from a file, use -a FILE"));
  }
  std::string scheme = typed.substr(0, scheme_end);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https")
    throw std::runtime_error(bilingual("链接的协议不是 http 或 https", "the link's scheme is not http or https") + ": " +
                             typed);
  return typed;
}
