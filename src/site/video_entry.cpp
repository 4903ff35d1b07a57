// video_entry.cpp: the subtitle map's rule for repeated track names.
#include "site/video_entry.h"

#include <algorithm>

void addSubtitle(SubtitleMap& srt, const std::string& name, const std::string& url) {
  auto found = std::find_if(srt.begin(), srt.end(), [&](const auto& track) { return track.first == name; });
  if (found != srt.end())
    found->second = url;
  else
    srt.emplace_back(name, url);
}
