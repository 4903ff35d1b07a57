// site_reading_test.cpp: the page reading through the real Chromium over its pipe, on the fixture site.
#include <gtest/gtest.h>

#include <memory>

#include "browser/browser_session.h"
#include "fixture_site.h"
#include "site/course_page.h"
#include "site/quality.h"
#include "test_support.h"

namespace {

// One fixture site and one Chromium serve the whole suite, as starting a browser for each test
// would be slow. The browser stays on the page the last test opened, so each test opens its own
// page before reading from it.
class SiteReading : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    site = new FixtureSite();
    site->addCourse(makeCourse("calculus", "单变量微积分", 3));

    // The plain Sd, Hd and Shd addresses are emptied below, and so is the Orign one for Shd. What
    // remains is a plain Share address and Orign addresses for Sd, Hd and Share, the case in which
    // detection has to switch to the Orign fields.
    FixtureCourse orign = makeCourse("wine", "葡萄酒文化", 2, {"mp4ShareUrl", "mp4SdUrlOrign", "mp4HdUrlOrign", "mp4ShareUrlOrign"});
    for (FixtureEntry& e : orign.entries) {
      e.fields["mp4SdUrl"] = "";
      e.fields["mp4HdUrl"] = "";
      e.fields["mp4ShdUrl"] = "";
      e.fields["mp4ShdUrlOrign"] = "";
    }
    site->addCourse(orign);

    // The name holds a closing script tag, which would end an inline script early if a page wrote
    // it there unescaped.
    FixtureCourse odd = makeCourse("odd", "  空格 与 </script> 课程  ", 2, {"mp4SdUrl"}, {});
    odd.entries[0].title = nullptr;
    // Two tracks share the label 中; the map read from the page keeps the later one, c.srt.
    odd.entries[1].tracks = {{"中", "a.srt"}, {"英", "b.srt"}, {"中", "c.srt"}};
    site->addCourse(odd);

    driver = new BrowserSession(kSystemChromium);
  }
  static void TearDownTestSuite() {
    // The browser goes first, while the site it has open still exists.
    delete driver;
    delete site;
  }
  // Static, because googletest makes a new fixture object for each test while the site and browser
  // must last through all of them.
  static FixtureSite* site;
  static BrowserSession* driver;
};

FixtureSite* SiteReading::site = nullptr;
BrowserSession* SiteReading::driver = nullptr;

TEST_F(SiteReading, CourseListLeadsToItsFirstVideoPage) {
  // The numeric tail after & must not keep the list page from loading; the link found is that of
  // entry 0.
  EXPECT_EQ(firstVideoPageLink(*driver, site->listPage("calculus") + "&1447983787771"), site->videoPage("calculus", 0));
}

TEST_F(SiteReading, VideoPage) {
  driver->navigate(site->videoPage("calculus", 1));
  driver->setImplicitWait(3);
  EXPECT_EQ(courseName(*driver), "单变量微积分");
  // Page indexes count from 0 and file names from 1, so page 1 plays file 2, in Sd.
  EXPECT_EQ(playingVideoSrc(*driver), site->mediaUrl("calculus", "2-mp4SdUrl.mp4"));
  EXPECT_EQ(entryCount(*driver), 3);

  std::vector<VideoEntry> videos = readAllEntries(*driver, Quality::Hd, EpisodePrefix::Numbered);
  // ASSERT stops the test here, since the loop below would index past the end of a shorter list.
  ASSERT_EQ(videos.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(videos[i].name, "[第" + n + "集]第" + n + "讲");
    EXPECT_EQ(videos[i].url, site->mediaUrl("calculus", n + "-mp4HdUrl.mp4"));
    EXPECT_EQ(videos[i].srt, (SubtitleMap{{"中文", site->mediaUrl("calculus", n + "-中文.srt")},
                                          {"英文", site->mediaUrl("calculus", n + "-英文.srt")}}));
  }
  QualityDetection all = detectQualities(*driver);
  EXPECT_EQ(all.offered, (std::vector<Quality>{Quality::Sd, Quality::Hd, Quality::Shd, Quality::Share}));
  EXPECT_EQ(all.fields, AddressFields::Plain);
}

TEST_F(SiteReading, FallsBackToTheOrignFields) {
  driver->navigate(site->videoPage("wine", 0));
  QualityDetection found = detectQualities(*driver);
  EXPECT_EQ(found.offered, (std::vector<Quality>{Quality::Sd, Quality::Hd, Quality::Share}));
  EXPECT_EQ(found.fields, AddressFields::Orign);
  // The detected field set has to be passed on: the plain mp4HdUrl of this entry is empty, and its
  // address is only in the Orign field.
  EXPECT_EQ(entryVideoUrl(*driver, 1, Quality::Hd, found.fields), site->mediaUrl("wine", "2-mp4HdUrlOrign.mp4"));
}

TEST_F(SiteReading, OddValues) {
  driver->navigate(site->videoPage("odd", 0));
  driver->setImplicitWait(3);
  EXPECT_EQ(courseName(*driver), "空格 与 </script> 课程");  // visible text, trimmed as shown
  std::vector<VideoEntry> videos = readAllEntries(*driver, Quality::Sd, EpisodePrefix::None);
  EXPECT_EQ(videos[0].name, "");  // null title
  EXPECT_EQ(videos[1].srt, (SubtitleMap{{"中", site->mediaUrl("odd", "c.srt")}, {"英", site->mediaUrl("odd", "b.srt")}}));
  // A quality the entry lacks is an ordinary answer, nullopt, whereas index 7 in a course of two
  // entries is an error and throws.
  EXPECT_EQ(entryVideoUrl(*driver, 0, Quality::Shd), std::nullopt);  // no such field
  EXPECT_THROW(entryTitle(*driver, 7), BrowserError);
}

}  // namespace
