// quality.h: which quality codes the course offers, and the quality menu.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "quality_codes.h"
#include "browser/driver.h"

struct QualityDetection {
  std::vector<Quality> offered;  // in the order of kQualities
  std::string field_suffix;      // the address fields they were found in: "" or "Orign"
};

QualityDetection detectQualities(Driver& driver, const std::string& field_suffix = "");

// How the video is taken: apart from its subtitles in a chosen quality, or the "Share" video with
// the subtitles merged into the picture.
enum class VideoFormat { SeparateSubtitles, MergedSubtitles };

struct QualityChoice {
  Quality quality = Quality::Share;
  std::string field_suffix;
};

// Asks the user when more than one quality besides Share is offered.
QualityChoice chooseQuality(Driver& driver, Console& console);

// Without asking: the wanted quality, or the highest offered when nothing is named. Throws,
// naming the offered ones, when the course does not offer the wanted one.
QualityChoice pickQuality(Driver& driver, std::optional<Quality> wanted);
