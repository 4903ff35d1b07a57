// format_float.h: numbers as the download lines print them, fixed-point with two decimals.
#pragma once

#include <string>

// Fixed-point with exactly two decimals: 0 -> "0.00", 30.769 -> "30.77".
std::string formatFloat(double num);
