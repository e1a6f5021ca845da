/*
 * Pins down the text helpers: trimming, matching names by prefix or in full, reading switches,
 * moving a cursor through a list and hashing without regard to case.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// The two ends differ: tabs and line ends go from the front, but only blanks go from the back.
TEST(Text, TrimKeepsTrailingTabsAndLineEnds) {
  EXPECT_EQ(trim(" \t\r\n abc  "), "abc");
  EXPECT_EQ(trim("abc\t "), "abc\t");
  EXPECT_EQ(trim("abc\r\n"), "abc\r\n");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(rtrim("  a b  "), "  a b");
}

TEST(Text, Matching) {
  struct Case {
    const char* stored;
    const char* given;
    bool prefix;
    bool exact;
  };
  // An empty given text is a prefix of anything, but equals only an empty stored one.
  const Case cases[] = {
      {"Main", "ma", true, false},  {"Main", "", true, false},
      {"Main", "MAIN", true, true}, {" Main ", "main", false, true},  // prefix does not trim
      {"Ma", "Main", false, false}, {"", "", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefix_match(c.stored, c.given), c.prefix) << c.stored << "|" << c.given;
    EXPECT_EQ(exact_match(c.stored, c.given), c.exact) << c.stored << "|" << c.given;
  }
}

TEST(Text, Switches) {
  EXPECT_TRUE(switch_on("ON"));
  EXPECT_TRUE(switch_on("  on "));
  EXPECT_TRUE(switch_on("Online"));
  EXPECT_FALSE(switch_on("OFF"));
  EXPECT_FALSE(switch_on("O N"));
  EXPECT_FALSE(switch_on(""));
}

TEST(Text, Cursors) {
  // Positions count from 1, and 0 stands for an empty list.
  EXPECT_EQ(cursor_first(0), 0);
  EXPECT_EQ(cursor_first(3), 1);
  EXPECT_EQ(cursor_last(3), 3);
  EXPECT_EQ(cursor_next(3, 3), 3);  // stops at the last
  EXPECT_EQ(cursor_next(1, 3), 2);
  EXPECT_EQ(cursor_prev(1, 3), 1);  // stops at the first
  EXPECT_EQ(cursor_prev(3, 3), 2);
  EXPECT_EQ(cursor_prev(0, 0), 0);
}

TEST(Text, CaseInsensitiveHashAgreesWithEquality) {
  CaseInsensitiveHash h;
  // Names that compare equal must hash alike, or a hash table would miss them.
  EXPECT_EQ(h("Kv_Servers"), h("KV_SERVERS"));
  EXPECT_TRUE(CaseInsensitiveEq{}("abc", "ABC"));
  EXPECT_FALSE(CaseInsensitiveEq{}("abc", "abd"));
}

}  // namespace
}  // namespace kv
