// format_float_test.cpp: two fixed decimals, rounded as printf rounds.
#include "common/format_float.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(FormatFloatTest, TwoFixedDecimalsWithPrintfRounding) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0.00"},          {0.004, "0.00"},        {0.005, "0.01"},  // 0.005 is stored a little above
      {0.015, "0.01"},  // stored a little below
      {0.125, "0.12"},      {0.375, "0.38"},        // exact halves go to even
      {0.46, "0.46"},       {30.769, "30.77"},      {99.999, "100.00"},
      {100, "100.00"},      {123456.789, "123456.79"}, {1e9, "1000000000.00"},
  };
  for (const auto& [num, text] : cases) EXPECT_EQ(formatFloat(num), text) << num;
}

}  // namespace
