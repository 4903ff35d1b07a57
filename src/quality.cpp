// quality.cpp: probes the first entry for the offered quality codes, and asks which to take.
#include "quality.h"

#include <algorithm>
#include <stdexcept>

#include "console.h"
#include "course_page.h"

const std::vector<std::string>& qualityCodes() {
  static const std::vector<std::string> codes = {"Sd", "Hd", "Shd", "Share"};
  return codes;
}

std::string qualityLabel(const std::string& code) {
  if (code == "Sd") return "标清";
  if (code == "Hd") return "高清";
  if (code == "Shd") return "超清";
  if (code == "Share") return "标清（包含字幕）";
  throw std::runtime_error("未知画质 (unknown quality code): " + code);
}

QualityDetection getVideoQualities(Driver& driver, const std::string& orign) {
  QualityDetection found{{}, orign};
  for (const std::string& code : qualityCodes()) {
    // Only an empty address means "not offered"; null or a missing field still counts.
    std::optional<std::string> url = getVideoUrl(driver, 0, code, orign);
    if (!url || !url->empty()) found.codes.push_back(code);
  }
  // One code in the plain fields usually means the real set is the "Orign" one; tried once.
  if (found.codes.size() == 1 && orign.empty()) return getVideoQualities(driver, "Orign");
  return found;
}

std::pair<std::string, std::string> chooseQuality(Driver& driver) {
  QualityDetection detected = getVideoQualities(driver, "");
  auto share = std::find(detected.codes.begin(), detected.codes.end(), "Share");
  if (share == detected.codes.end())
    throw std::runtime_error("未检测到标清（包含字幕）画质，无法判断可选画质 (the course offers no \"Share\" quality)");
  detected.codes.erase(share);

  const long long n = static_cast<long long>(detected.codes.size());
  if (n == 0) throw std::runtime_error("未检测到可选画质 (the course offers no quality besides \"Share\")");
  if (n == 1) return {detected.codes[0], detected.orign};

  std::string prompt = "检测到有画质 ";
  for (long long k = 1; k <= n; ++k) prompt += std::to_string(k) + "." + qualityLabel(detected.codes[k - 1]) + " ";
  prompt += "请选择(默认:最高画质):";
  long long k = parseWholeNumber(inputDefault(prompt, n));
  if (k < 1 || k > n)
    throw std::runtime_error("画质选择超出范围，请输入 1 到 " + std::to_string(n) + " (quality choice out of range): " +
                             std::to_string(k));
  return {detected.codes[k - 1], detected.orign};
}
