#include "base/leading_number.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kv
