// quality.h: which quality codes the course offers, and which of them a user may choose among.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "browser/driver.h"
#include "site/quality_codes.h"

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

// The qualities a user may choose among: every one offered besides Share, which must be offered
// too; throws, saying which is missing, otherwise.
QualityDetection menuQualities(Driver& driver);
