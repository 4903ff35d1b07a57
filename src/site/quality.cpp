// quality.cpp: probes the first entry for the offered quality codes.
#include "site/quality.h"

#include <algorithm>
#include <stdexcept>

#include "common/messages.h"
#include "site/course_page.h"

QualityDetection detectQualities(Driver& driver, AddressFields fields) {
  QualityDetection found{{}, fields};
  for (const QualityInfo& info : kQualities) {
    // An address is offered only where there is one to download: null, a missing field and the
    // empty text are not, so the menu, the listing and -q agree with what a download finds.
    if (offersVideo(entryVideoUrl(driver, 0, info.quality, fields))) found.offered.push_back(info.quality);
  }
  // One code in the plain fields usually means the real set is the "Orign" one; tried once, and
  // taken only when it holds any video at all.
  if (found.offered.size() == 1 && fields == AddressFields::Plain) {
    QualityDetection orign = detectQualities(driver, AddressFields::Orign);
    if (!orign.offered.empty()) return orign;
  }
  return found;
}

QualityDetection menuQualities(Driver& driver) {
  QualityDetection detected = detectQualities(driver);
  const bool merged = std::find(detected.offered.begin(), detected.offered.end(), Quality::Share) != detected.offered.end();
  detected.offered.erase(std::remove(detected.offered.begin(), detected.offered.end(), Quality::Share),
                         detected.offered.end());
  if (detected.offered.empty() && merged)
    throw std::runtime_error(bilingual("课程只有字幕合在画面里的视频，请用 -f 2（对话里格式选 2）",
                                       "the course offers only the video with the subtitles merged in; use -f 2 "
                                       "(format 2 in the dialogue)"));
  if (detected.offered.empty())
    throw std::runtime_error(bilingual("未检测到可选画质", "the course offers no video address"));
  return detected;
}
