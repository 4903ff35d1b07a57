// quality_menu.cpp: the quality menu of the dialogue, and the quality an option names.
#include "app/quality_menu.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "app/replies.h"
#include "common/messages.h"
#include "common/numbers.h"
#include "site/course_site.h"

QualityChoice chooseQuality(Driver& driver, Console& console) {
  QualityDetection detected = courseSite().choosableQualities(driver);
  const long long n = static_cast<long long>(detected.offered.size());
  // With a single quality there is nothing to ask, and the console is not touched.
  if (n == 1) return {detected.offered[0], detected.fields};

  std::string prompt = "检测到有画质 ";
  for (long long k = 1; k <= n; ++k) prompt += std::to_string(k) + "." + qualityLabel(detected.offered[k - 1]) + " ";
  prompt += "请选择(默认:最高画质):";
  // An empty reply becomes the last number, as the list runs from low to high: with three offered
  // it is "3", which picks offered[2], the highest.
  long long k = parseWholeNumber(inputDefault(console, prompt, std::to_string(n)));
  // Must come before the index below: the menu counts from 1 and the vector from 0, so 0 or n + 1
  // would reach outside offered.
  if (k < 1 || k > n)
    throw std::runtime_error(bilingual("画质选择超出范围，请输入 1 到 " + std::to_string(n), "quality choice out of range") + ": " +
                             std::to_string(k));
  return {detected.offered[k - 1], detected.fields};
}

QualityChoice pickQuality(Driver& driver, std::optional<Quality> wanted) {
  QualityDetection detected = courseSite().choosableQualities(driver);
  // The menu lists them from low to high, and its default is the last.
  if (!wanted) return {detected.offered.back(), detected.fields};
  // A named quality has to match exactly; one that is not offered is refused with the list of
  // names, not replaced by the nearest.
  if (std::find(detected.offered.begin(), detected.offered.end(), *wanted) != detected.offered.end())
    return {*wanted, detected.fields};
  std::string names;
  for (Quality q : detected.offered) names += std::string(names.empty() ? "" : ", ") + qualityInfo(q).name;
  throw std::runtime_error(bilingual("课程没有画质 " + std::string(qualityInfo(*wanted).name) + "，可选: " + names,
                                     "quality not offered; offered: " + names));
}
