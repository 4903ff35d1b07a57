// course_site.cpp: this site's layout: links by their fields, the course read from the page's
// state object through the driver.
#include "site/course_site.h"

#include <optional>
#include <stdexcept>

#include "common/messages.h"

namespace {

class PageStateSite final : public CourseSite {
 public:
  LinkKind kindOf(const std::string& link) const override { return classifyLink(takeLinkFields(link)); }

  void openVideoPage(Driver& driver, LinkKind kind, const std::string& link) const override {
    driver.navigate(videoPageFor(driver, kind, link));
    driver.setImplicitWait(3);
  }

  std::string courseName(Driver& driver) const override { return ::courseName(driver); }
  long long entryCount(Driver& driver) const override { return ::entryCount(driver); }
  QualityDetection choosableQualities(Driver& driver) const override { return menuQualities(driver); }

  std::vector<VideoEntry> entries(Driver& driver, const QualityChoice& quality, EpisodePrefix prefix,
                                  const EntriesRead& told) const override {
    return readAllEntries(driver, quality.quality, prefix, quality.fields, told);
  }

  VideoEntry playingEntry(Driver& driver, const QualityChoice& quality, const EntriesRead& told) const override {
    const std::optional<std::size_t> playing =
        findPlayingEntry(driver, detectQualities(driver).offered, quality.fields, told);
    const std::vector<VideoEntry> list = readAllEntries(driver, quality.quality, EpisodePrefix::None, quality.fields, told);
    if (list.empty()) throw std::runtime_error(bilingual("页面的视频列表是空的", "the page lists no video"));
    const std::size_t index = playing.value_or(0);
    // The list was read again: a page that changed it meanwhile must not send us past its end.
    if (index >= list.size())
      throw std::runtime_error(bilingual("页面的视频列表在读取期间变了", "the page's list changed while it was read") +
                               ": entry " + std::to_string(index + 1) + " of " + std::to_string(list.size()));
    return list[index];
  }

  CourseListing listing(Driver& driver, const std::string& link, const EpisodeChoice& choice,
                        const EntriesRead& told) const override {
    return readCourseListing(driver, link, choice, told);
  }

 private:
  // The video page a recognised link leads to; a course list is opened to find its first entry.
  static std::string videoPageFor(Driver& driver, LinkKind kind, const std::string& link) {
    switch (kind) {
      case LinkKind::VideoPage:
        return link;
      case LinkKind::CourseIntro:
        return firstVideoPageLink(driver, courseListLinkFor(link));
      case LinkKind::OldCourseList:
        return firstVideoPageLink(driver, link);
      case LinkKind::Unrecognised:
        break;
    }
    throw std::logic_error("no video page for an unrecognised link");
  }
};

}  // namespace

const CourseSite& courseSite() {
  static const PageStateSite site;
  return site;
}
