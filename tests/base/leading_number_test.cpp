#include "base/leading_number.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kv {
namespace {

TEST(LeadingNumber, ReadsTheLeadingNumericPartOnly) {
  struct Case {
    const char* text;
    double value;
    int decimals;
  } cases[] = {
      {"2", 2, 0},   {"  2", 2, 0},  {"1.50 s", 1.5, 2}, {"-3.25", -3.25, 2},
      {"+4", 4, 0},  {".5", 0.5, 1}, {"7.", 7, 0},       {"12abc", 12, 0},
      {"abc", 0, 0}, {"", 0, 0},     {"-", 0, 0},        {".", 0, 0},
      {"3e5", 3, 0}, {"\t9", 9, 0},  {"- 5", 0, 0},      {"0.75", 0.75, 2},
  };
  for (const Case& c : cases) {
    Number n = leading_number(c.text);
    EXPECT_DOUBLE_EQ(n.v, c.value) << '"' << c.text << '"';
    EXPECT_EQ(n.dec, c.decimals) << '"' << c.text << '"';
  }
}

// Hundreds of digits are more than a double holds: the level text "999...9" is a huge level, not
// level 0, and a vanishing fraction is 0.
TEST(LeadingNumber, TooManyDigitsSaturateInsteadOfReadingAsZero) {
  const std::string nines(400, '9');
  const double max = std::numeric_limits<double>::max();
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {nines, max},
      {"-" + nines, -max},
      {"  " + nines + ".5 x", max},
      {"0." + std::string(400, '0') + "1", 0},
      {std::string(400, '0') + "7", 7},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(leading_number(c.text).v, c.value) << c.text.substr(0, 12);
}

}  // namespace
}  // namespace kv
