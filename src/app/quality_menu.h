// quality_menu.h: the quality a run takes: asked in the dialogue, or named by an option.
#pragma once

#include <optional>

#include "app/console.h"
#include "browser/driver.h"
#include "site/quality.h"

// Asks the user when more than one quality besides Share is offered.
QualityChoice chooseQuality(Driver& driver, Console& console);

// Without asking: the wanted quality, or the highest offered when nothing is named. Throws,
// naming the offered ones, when the course does not offer the wanted one.
QualityChoice pickQuality(Driver& driver, std::optional<Quality> wanted);
