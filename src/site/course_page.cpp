// course_page.cpp: reads the course from the page's state object and elements, one value per script.
#include "site/course_page.h"

#include <stdexcept>

#include "common/messages.h"
#include "common/text.h"

namespace {

const std::string kList = "__NUXT__.state.movie.moiveList";

std::string entry(long long i) { return kList + "[" + std::to_string(i) + "]"; }

long long wholeNumber(const nlohmann::json& value, const std::string& what) {
  if (!value.is_number_integer())
    throw std::runtime_error(bilingual("页面数据不是整数", "page value is not a whole number") + ": " + what + " = " +
                             value.dump());
  return value.get<long long>();
}

// Text as the page holds it; null (or a missing field) becomes the empty text. Moved out of the
// value, not copied: a page's text may be large.
std::string textOrEmpty(nlohmann::json&& value) {
  if (value.is_null()) return "";
  return value.is_string() ? std::move(value.get_ref<std::string&>()) : value.dump();
}

// Names from the page are cut to this many bytes when read: a page must not make us carry,
// print or try to save a name of megabytes.
constexpr std::size_t kMaxPageNameBytes = 4096;

std::string pageName(nlohmann::json&& value) {
  std::string text = textOrEmpty(std::move(value));
  if (text.size() > kMaxPageNameBytes) text = cutUtf8(text, kMaxPageNameBytes);  // the large one goes here
  return text;
}

// Far beyond any real course: a page that claims more is not read one by one for hours.
constexpr long long kMaxEpisodes = 10000;
constexpr long long kMaxSubtitleTracks = 100;

// A count read from the page, at most most.
long long countOf(const nlohmann::json& value, const std::string& what, long long most) {
  const long long count = wholeNumber(value, what);
  if (count > most)
    throw std::runtime_error(bilingual("页面数据超出上限", "page value over the limit") + ": " + what + " = " +
                             std::to_string(count) + " > " + std::to_string(most));
  return count;
}

}  // namespace

std::string firstVideoPageLink(Driver& driver, const std::string& list_link) {
  driver.navigate(list_link);
  driver.setImplicitWait(5);
  Element first = driver.findByClass("u-even");
  return driver.attribute(driver.findByTagIn(first, "a"), "href");
}

std::string courseName(Driver& driver) {
  return cutUtf8(driver.text(driver.findByClass("t-container__linkhover")), kMaxPageNameBytes);
}

std::string playingVideoSrc(Driver& driver) { return driver.attribute(driver.findByTag("video"), "src"); }

long long entryCount(Driver& driver) {
  return countOf(driver.executeScript("return " + kList + ".length;"), "moiveList.length", kMaxEpisodes);
}

std::string entryTitle(Driver& driver, long long index) {
  return pageName(driver.executeScript("return " + entry(index) + ".title"));
}

std::optional<std::string> entryVideoUrl(Driver& driver, long long index, Quality quality,
                                         AddressFields fields) {
  nlohmann::json value =
      driver.executeScript("return " + entry(index) + ".mp4" + qualityCode(quality) + "Url" + fieldSuffix(fields));
  if (value.is_null()) return std::nullopt;
  return textOrEmpty(std::move(value));
}

SubtitleMap entrySubtitles(Driver& driver, long long index, long long* tracks_left) {
  const std::string subs = entry(index) + ".subList";
  const long long count = countOf(driver.executeScript("return " + subs + ".length"), "subList.length", kMaxSubtitleTracks);
  if (tracks_left) {
    if (count > *tracks_left)
      throw std::runtime_error(bilingual("页面数据超出上限", "page value over the limit") + ": " +
                               bilingual("全部字幕", "subtitle tracks in all") + " > " +
                               std::to_string(kMaxSubtitleTracksInAll));
    *tracks_left -= count;
  }
  SubtitleMap srt;
  for (long long j = 0; j < count; ++j) {
    const std::string track = subs + "[" + std::to_string(j) + "]";
    std::string name = pageName(driver.executeScript("return " + track + ".subName"));
    std::string url = textOrEmpty(driver.executeScript("return " + track + ".subUrl"));
    addSubtitle(srt, name, url);
  }
  return srt;
}

std::vector<VideoEntry> readAllEntries(Driver& driver, Quality quality, EpisodePrefix prefix,
                                       AddressFields fields, const EntriesRead& told) {
  const long long count = entryCount(driver);
  long long tracks_left = kMaxSubtitleTracksInAll;
  std::vector<VideoEntry> videos;
  for (long long i = 0; i < count; ++i) {
    VideoEntry video;
    std::string episode = prefix == EpisodePrefix::Numbered ? "[第" + std::to_string(i + 1) + "集]" : "";
    video.name = episode + entryTitle(driver, i);
    video.url = entryVideoUrl(driver, i, quality, fields);
    video.srt = entrySubtitles(driver, i, &tracks_left);
    videos.push_back(std::move(video));
    if (told) told(i + 1, count);
  }
  return videos;
}

std::optional<std::size_t> findPlayingEntry(Driver& driver, const std::vector<Quality>& offered,
                                            AddressFields fields, const EntriesRead& told) {
  for (Quality quality : offered) {
    const long long count = entryCount(driver);
    std::vector<std::optional<std::string>> urls;
    for (long long i = 0; i < count; ++i) {
      urls.push_back(entryVideoUrl(driver, i, quality, fields));
      if (told) told(i + 1, count);
    }
    for (std::size_t i = 0; i < urls.size(); ++i) {
      // Read afresh each time: the player may switch its source while we look.
      if (urls[i] && *urls[i] == playingVideoSrc(driver)) return i;
    }
  }
  return std::nullopt;
}
