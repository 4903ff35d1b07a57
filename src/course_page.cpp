// course_page.cpp: reads the course from the page's state object and elements, one value per script.
#include "course_page.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Reads a course by running one small script per value against the state object of the page the
// driver has open. getAllVideos asks for the list's length, then for each index fetches the title,
// the address and the subtitles through scripts built on entry(). The property name is spelled as
// the page spells it, so a change here breaks those scripts.
const std::string kList = "__NUXT__.state.movie.moiveList";

// The index counts from 0: entry(0) ends in "moiveList[0]".
std::string entry(long long i) { return kList + "[" + std::to_string(i) + "]"; }

// The results serve as loop bounds, so null, a string such as "3" or a fraction throws with the
// value in the message.
long long wholeNumber(const nlohmann::json& value, const std::string& what) {
  if (!value.is_number_integer())
    throw std::runtime_error("页面数据不是整数 (page value is not a whole number): " + what + " = " + value.dump());
  return value.get<long long>();
}

// Text as the page holds it; null (or a missing field) becomes the empty text.
std::string textOrEmpty(const nlohmann::json& value) {
  if (value.is_null()) return "";
  // A value that is no string is given as its JSON text: the number 12 becomes "12".
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// Keeps the order in which names first came, and a repeated name takes the later address: en=a,
// zh=b, en=c gives en=c, zh=b.
void addSubtitle(SubtitleMap& srt, const std::string& name, const std::string& url) {
  auto found = std::find_if(srt.begin(), srt.end(), [&](const auto& track) { return track.first == name; });
  if (found != srt.end())
    found->second = url;
  else
    srt.emplace_back(name, url);
}

std::string getVideoPage(Driver& driver, const std::string& url) {
  driver.navigate(url);
  // Set before the first lookup, so that the wait already applies to it.
  driver.setImplicitWait(5);
  Element first = driver.findByClass("u-even");
  return driver.attribute(driver.findByTagIn(first, "a"), "href");
}

std::string getCourseName(Driver& driver) { return driver.text(driver.findByClass("t-container__linkhover")); }

std::string getPageUrl(Driver& driver) { return driver.attribute(driver.findByTag("video"), "src"); }

long long getVideoLength(Driver& driver) {
  return wholeNumber(driver.executeScript("return " + kList + ".length;"), "moiveList.length");
}

std::string getVideoName(Driver& driver, long long episode) {
  return textOrEmpty(driver.executeScript("return " + entry(episode) + ".title"));
}

std::optional<std::string> getVideoUrl(Driver& driver, long long episode, const std::string& quality,
                                       const std::string& orign) {
  // quality and orign become parts of the property name: "Hd" and "X" would read ".mp4HdUrlX".
  nlohmann::json value = driver.executeScript("return " + entry(episode) + ".mp4" + quality + "Url" + orign);
  // Checked before textOrEmpty, which would turn a missing address into "" and hide that the entry
  // has none.
  if (value.is_null()) return std::nullopt;
  return textOrEmpty(value);
}

SubtitleMap getVideoSrt(Driver& driver, long long episode) {
  const std::string subs = entry(episode) + ".subList";
  long long count = wholeNumber(driver.executeScript("return " + subs + ".length"), "subList.length");
  SubtitleMap srt;
  for (long long j = 0; j < count; ++j) {
    const std::string track = subs + "[" + std::to_string(j) + "]";
    std::string name = textOrEmpty(driver.executeScript("return " + track + ".subName"));
    std::string url = textOrEmpty(driver.executeScript("return " + track + ".subUrl"));
    // Tracks of the same name merge here, so the result may hold fewer than count tracks.
    addSubtitle(srt, name, url);
  }
  return srt;
}

// Each entry costs several round trips to the page: with two subtitle tracks it takes 7 scripts,
// one each for title, address and track count, and two per track.
std::vector<VideoEntry> getAllVideos(Driver& driver, const std::string& quality, bool iscurrent,
                                     const std::string& orign) {
  const long long length = getVideoLength(driver);
  std::vector<VideoEntry> videos;
  for (long long i = 0; i < length; ++i) {
    VideoEntry video;
    // Episodes are numbered from 1, so i = 11 gives "[第12集]"; iscurrent leaves the prefix out.
    std::string prefix = iscurrent ? "" : "[第" + std::to_string(i + 1) + "集]";
    video.name = prefix + getVideoName(driver, i);
    video.url = getVideoUrl(driver, i, quality, orign);
    video.srt = getVideoSrt(driver, i);
    videos.push_back(std::move(video));
  }
  return videos;
}
