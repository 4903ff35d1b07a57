// quality.h: which quality codes the course offers, and the quality menu.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "webdriver/driver.h"

// "Sd", "Hd", "Shd", "Share", in that order.
const std::vector<std::string>& qualityCodes();

// The label of a quality code ("标清", "高清", "超清", "标清（包含字幕）"); throws for an unknown code.
std::string qualityLabel(const std::string& code);

struct QualityDetection {
  std::vector<std::string> codes;  // offered codes, in candidate order
  std::string orign;               // source suffix they were found with: "" or "Orign"
};

QualityDetection getVideoQualities(Driver& driver, const std::string& orign = "");

// (quality code, source suffix), asking the user when more than one code is offered.
std::pair<std::string, std::string> chooseQuality(Driver& driver);
