// quality.h: which quality codes the course offers, and the quality menu.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/console.h"
#include "site/quality_codes.h"
#include "browser/driver.h"

struct QualityDetection {
  std::vector<Quality> offered;  // in the order of kQualities
  AddressFields fields = AddressFields::Plain;  // the set they were found in
};

QualityDetection detectQualities(Driver& driver, AddressFields fields = AddressFields::Plain);

// How the video is taken: apart from its subtitles in a chosen quality, or the "Share" video with
// the subtitles merged into the picture.
enum class VideoFormat { SeparateSubtitles, MergedSubtitles };

struct QualityChoice {
  Quality quality = Quality::Share;
  AddressFields fields = AddressFields::Plain;
};

// Asks the user when more than one quality besides Share is offered.
QualityChoice chooseQuality(Driver& driver, Console& console);

// Without asking: the wanted quality, or the highest offered when nothing is named. Throws,
// naming the offered ones, when the course does not offer the wanted one.
QualityChoice pickQuality(Driver& driver, std::optional<Quality> wanted);
