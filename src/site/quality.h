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

// Whether an address field holds a video to download: a text that is not empty.
inline bool offersVideo(const std::optional<std::string>& address) { return address && !address->empty(); }

// How the video is taken: apart from its subtitles in a chosen quality, or the "Share" video with
// the subtitles merged into the picture.
enum class VideoFormat { SeparateSubtitles, MergedSubtitles };

struct QualityChoice {
  Quality quality = Quality::Share;
  AddressFields fields = AddressFields::Plain;
};

// The qualities a user may choose among: every one offered besides Share; throws when there is
// none, telling -f 2 where the merged video is offered.
QualityDetection menuQualities(Driver& driver);
