// numbers.h: whole numbers as a user types them (pure).
#pragma once

#include <string>

// A decimal whole number with an optional sign and blanks around it; anything else throws.
long long parseWholeNumber(const std::string& text);
