// quality.cpp: probes the first entry for the offered quality codes.
#include "site/quality.h"

#include <algorithm>
#include <stdexcept>

#include "common/messages.h"
#include "site/course_page.h"

QualityDetection detectQualities(Driver& driver, AddressFields fields) {
  QualityDetection found{{}, fields};
  for (const QualityInfo& info : kQualities) {
    // Only an empty address means "not offered"; null or a missing field still counts.
    std::optional<std::string> url = entryVideoUrl(driver, 0, info.quality, fields);
    if (!url || !url->empty()) found.offered.push_back(info.quality);
  }
  // One code in the plain fields usually means the real set is the "Orign" one; tried once.
  if (found.offered.size() == 1 && fields == AddressFields::Plain) return detectQualities(driver, AddressFields::Orign);
  return found;
}

QualityDetection menuQualities(Driver& driver) {
  QualityDetection detected = detectQualities(driver);
  auto share = std::find(detected.offered.begin(), detected.offered.end(), Quality::Share);
  if (share == detected.offered.end())
    throw std::runtime_error(bilingual("未检测到标清（包含字幕）画质，无法判断可选画质", "the course offers no \"Share\" quality"));
  detected.offered.erase(share);
  if (detected.offered.empty())
    throw std::runtime_error(bilingual("未检测到可选画质", "the course offers no quality besides \"Share\""));
  return detected;
}
