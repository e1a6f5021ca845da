/*
 * Checks how numbers, logicals, NIL and dates become text, and how many decimals arithmetic gives
 * its results. The padded form, the plain form and the appending form are compared with exact
 * strings, so a change in width, rounding or sign handling shows up here.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kv {
namespace {

struct Case {
  double v;
  int dec;
  const char* field;
};

TEST(NumberText, FieldForms) {
  // The whole part with its sign is right-aligned in 10 columns, or in 20 if it needs more, and
  // decimals add a point and their digits: 8.3155 with 2 decimals takes 10 + 1 + 2 = 13. A longer
  // whole part, as for 1e25, gets no padding. A value that rounds to zero loses its minus sign.
  const Case cases[] = {
      {16, 0, "        16"},
      {-3, 0, "        -3"},
      {0, 0, "         0"},
      {1234567890, 0, "1234567890"},
      {12345678901.0, 0, "         12345678901"},
      {-1234567890, 0, "         -1234567890"},
      {8.3155, 2, "         8.32"},
      {23.8592, 2, "        23.86"},
      {83151936, 3, "  83151936.000"},
      {123456789.5, 3, " 123456789.500"},
      {-0.004, 2, "         0.00"},
      {-1.005, 2, "        -1.01"},  // 1.005 in shortest form rounds half away from zero
      {2.675, 2, "         2.68"},
      {0.5, 0, "         1"},
      {-0.5, 0, "        -1"},
      {9.9999, 2, "        10.00"},
      {99999999999.5, 1, "         99999999999.5"},
      {1e25, 0, "10000000000000000905969664"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_text(c.v, c.dec), c.field) << c.v << " dec " << c.dec;
  }
}

TEST(NumberText, PlainDropsOnlyPadding) {
  EXPECT_EQ(number_plain(7.05, 2), "7.05");
  EXPECT_EQ(number_plain(-12, 0), "-12");
  EXPECT_EQ(number_plain(83151936, 3), "83151936.000");
  std::string out = "x";
  // Text already in the string stays, and the padded field follows it.
  append_number_text(out, 5, 0);
  EXPECT_EQ(out, "x         5");
}

TEST(NumberText, NonFiniteShowsStars) { EXPECT_EQ(number_text(1.0 / 0.0 * 1, 0), "**********"); }

TEST(NumberText, HugeValuesWithManyDecimalsAreShownInFull) {
  // Products add up decimals, so a large value can carry hundreds of them.
  std::string s = number_text(-1.7e308, 300);
  // Sign, 309 whole digits, point and 300 decimals, which puts the point at index 310.
  ASSERT_EQ(s.size(), 1 + 309 + 1 + 300u);
  EXPECT_EQ(s.substr(0, 2), "-1");
  EXPECT_EQ(s.substr(310), "." + std::string(300, '0'));
  const std::string plain = number_plain(1.7976931348623157e308, 300);
  ASSERT_EQ(plain.size(), 309 + 1 + 300u);
  EXPECT_EQ(plain.substr(0, 17), "17976931348623157");
}

TEST(NumberText, DecimalsFollowArithmetic) {
  testing::ErrorCatcher catcher;
  // (52.7 * 0.90) * 12000 * h * p carries 3 decimals; 86 * 12000 * p none; the sum the larger.
  Value product = multiply(multiply(Value(52.7, 1), Value(0.90, 2)), Value(12000));
  EXPECT_EQ(product.decimals(), 3);
  Value sum = add(multiply(Value(86), Value(12000)), product);
  EXPECT_EQ(sum.decimals(), 3);
  EXPECT_EQ(subtract(Value(1.5, 1), Value(2.25, 2)).decimals(), 2);
  // A quotient has two decimals here although neither operand has any.
  EXPECT_EQ(divide(Value(7), Value(2)).decimals(), 2);
  EXPECT_EQ(number_text(divide(Value(92.59 * 24, 2), Value(16.7 * 16, 1)).number()),
            "         8.32");
}

TEST(NumberText, DisplayAndDates) {
  EXPECT_EQ(display_text(Value(true)), ".T.");
  EXPECT_EQ(display_text(Value()), "NIL");
  EXPECT_EQ(display_text(Value("abc")), "abc");
  EXPECT_EQ(date_text(Date::from_ymd(2026, 12, 21)), "12/21/26");
  EXPECT_EQ(date_text(Date::from_ymd(2000, 2, 29)), "02/29/00");
  EXPECT_EQ(date_text(Date{}), "  /  /  ");
  int y, m, d;
  Date::from_ymd(1999, 3, 1).to_ymd(y, m, d);
  // Packs the three parts into one number, so a single comparison checks them all.
  EXPECT_EQ(y * 10000 + m * 100 + d, 19990301);
}

}  // namespace
}  // namespace kv
