// course_page.h: reading the course (entries, titles, addresses, subtitles) from the page through the driver.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webdriver/driver.h"

// Subtitle name -> address, in order of first appearance.
using SubtitleMap = std::vector<std::pair<std::string, std::string>>;

// Adds a track at the end, or gives an existing name the later address in its old place.
void addSubtitle(SubtitleMap& srt, const std::string& name, const std::string& url);

struct VideoEntry {
  std::string name;                // optional "[第N集]" prefix followed by the title
  std::optional<std::string> url;  // video address for the chosen quality; nullopt where the page holds null
  SubtitleMap srt;
};

std::string getVideoPage(Driver& driver, const std::string& url);
std::string getCourseName(Driver& driver);
std::string getPageUrl(Driver& driver);
long long getVideoLength(Driver& driver);
std::string getVideoName(Driver& driver, long long episode);
std::optional<std::string> getVideoUrl(Driver& driver, long long episode, const std::string& quality,
                                       const std::string& orign = "");
SubtitleMap getVideoSrt(Driver& driver, long long episode);
std::vector<VideoEntry> getAllVideos(Driver& driver, const std::string& quality, bool iscurrent = false,
                                     const std::string& orign = "");
