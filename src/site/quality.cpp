// quality.cpp: probes the first entry for the offered quality codes, and asks which to take.
#include "site/quality.h"

#include <algorithm>
#include <stdexcept>

#include "app/replies.h"
#include "site/course_page.h"
#include "common/messages.h"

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

namespace {

// The qualities the menu offers: every one besides Share, which must be there too.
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

}  // namespace

QualityChoice chooseQuality(Driver& driver, Console& console) {
  QualityDetection detected = menuQualities(driver);
  const long long n = static_cast<long long>(detected.offered.size());
  if (n == 1) return {detected.offered[0], detected.fields};

  std::string prompt = "检测到有画质 ";
  for (long long k = 1; k <= n; ++k) prompt += std::to_string(k) + "." + qualityLabel(detected.offered[k - 1]) + " ";
  prompt += "请选择(默认:最高画质):";
  long long k = parseWholeNumber(inputDefault(console, prompt, std::to_string(n)));
  if (k < 1 || k > n)
    throw std::runtime_error(bilingual("画质选择超出范围，请输入 1 到 " + std::to_string(n), "quality choice out of range") + ": " +
                             std::to_string(k));
  return {detected.offered[k - 1], detected.fields};
}

QualityChoice pickQuality(Driver& driver, std::optional<Quality> wanted) {
  QualityDetection detected = menuQualities(driver);
  // The menu lists them from low to high, and its default is the last.
  if (!wanted) return {detected.offered.back(), detected.fields};
  if (std::find(detected.offered.begin(), detected.offered.end(), *wanted) != detected.offered.end())
    return {*wanted, detected.fields};
  std::string names;
  for (Quality q : detected.offered) names += std::string(names.empty() ? "" : ", ") + qualityInfo(q).name;
  throw std::runtime_error(bilingual("课程没有画质 " + std::string(qualityInfo(*wanted).name) + "，可选: " + names,
                                     "quality not offered; offered: " + names));
}
