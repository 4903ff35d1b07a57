// quality.h: which quality codes the course offers, and the quality menu.
#pragma once

#include <string>
#include <vector>

#include "console.h"
#include "quality_codes.h"
#include "webdriver/driver.h"

struct QualityDetection {
  std::vector<Quality> offered;  // in the order of kQualities
  std::string field_suffix;      // the address fields they were found in: "" or "Orign"
};

QualityDetection detectQualities(Driver& driver, const std::string& field_suffix = "");

struct QualityChoice {
  Quality quality = Quality::Share;
  std::string field_suffix;
};

// Asks the user when more than one quality besides Share is offered.
QualityChoice chooseQuality(Driver& driver, Console& console);
