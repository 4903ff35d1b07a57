// text.h: small text helpers shared by the pure rules.
#pragma once

#include <string>
#include <vector>

// Splits at every occurrence of sep; empty pieces are kept ("a,,b" gives three).
std::vector<std::string> splitAll(const std::string& text, const std::string& sep);
