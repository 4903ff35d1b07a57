// quality_codes.h: the quality codes a course may offer, in the order they are always tried, with their labels.
#pragma once

#include <array>
#include <string>

// Sd, Hd and Shd are one video at rising picture quality; Share is standard definition
// with the subtitles merged into the picture.
enum class Quality { Sd, Hd, Shd, Share };

struct QualityInfo {
  Quality quality;
  const char* code;   // part of the page's address field name: "mp4" + code + "Url"
  const char* label;  // shown in the menu and in file names
  const char* name;   // typed on the command line
};

inline constexpr std::array<QualityInfo, 4> kQualities = {{
    {Quality::Sd, "Sd", "标清", "sd"},
    {Quality::Hd, "Hd", "高清", "hd"},
    {Quality::Shd, "Shd", "超清", "shd"},
    {Quality::Share, "Share", "标清（包含字幕）", "share"},
}};

// Which set of address fields holds a course's videos: the plain ones, or the second set, named
// with "Orign", that a page fills when its plain fields offer only the merged video.
enum class AddressFields { Plain, Orign };

// What the field's name ends with: "mp4" + code + "Url" + this.
inline std::string fieldSuffix(AddressFields fields) { return fields == AddressFields::Orign ? "Orign" : ""; }

inline const QualityInfo& qualityInfo(Quality quality) { return kQualities[static_cast<std::size_t>(quality)]; }
inline std::string qualityCode(Quality quality) { return qualityInfo(quality).code; }
inline std::string qualityLabel(Quality quality) { return qualityInfo(quality).label; }
