// video_entry.h: one video of the course's list, as read from the page and handed to a download job.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Subtitle name -> address, in order of first appearance.
using SubtitleMap = std::vector<std::pair<std::string, std::string>>;

// Adds a track at the end, or gives an existing name the later address in its old place.
void addSubtitle(SubtitleMap& srt, const std::string& name, const std::string& url);

struct VideoEntry {
  std::string name;                // optional "[第N集]" prefix followed by the title
  std::optional<std::string> url;  // video address for the chosen quality; nullopt where the page holds null
  SubtitleMap srt;
};
