// The rules of a numeric text box, in the boxes of the main window: the characters typed or
// pasted that stay, and the number the text stands for.
#include "app/toolkit/numeric_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/toolkit/headless.h"
#include "app/toolkit/toolkit.h"
#include "app/toolkit/toolkit_fixture.h"

namespace kv {
namespace {

using testing::ToolkitTest;
namespace hl = tk::headless;

// Checks which characters a numeric box keeps and which number its text yields. The table of cases
// goes through the event queue into text5 and reads back both text and Value. The second test
// fills text1 past its length limit, then calls numeric_value() directly for texts longer than a
// box can hold.
TEST_F(ToolkitTest, NumericBoxesFilterTypedAndPastedText) {
  start();
  struct Case {
    bool paste;
    const char* input;
    const char* text;
    double value;
  };
  const Case cases[] = {
      {false, "12a b.5", "125", 125}, {false, "-3", "-3", -3},  {false, "1-2", "12", 12},
      {false, "-", "-", 0},           {false, "--5", "-5", -5}, {true, "x-3", "3", 3},
      {true, "-3.7", "-37", -37},     {true, " 42 ", "42", 42}, {false, "", "", 0},
  };
  for (const Case& c : cases) {
    // Empty the box first: input is added to the text already there, so the cases would run
    // together.
    tk::SETPROPERTY(Value("win1"), Value("text5"), Value("Value"), Value(""));
    if (c.paste)
      hl::queue_paste("win1", "text5", c.input);
    else
      hl::queue_type("win1", "text5", c.input);
    hl::run_events();
    EXPECT_EQ(hl::text("win1", "text5"), c.text) << c.input;
    Value v = get("text5", "Value");
    ASSERT_TRUE(v.is_number());
    EXPECT_EQ(v.num(), c.value) << c.input;
    EXPECT_EQ(v.decimals(), 0);
  }
}

TEST_F(ToolkitTest, TextLengthLimitAndHugeNumbers) {
  start();
  std::string digits(300, '9');
  hl::queue_paste("win1", "text1", digits);
  hl::run_events();
  EXPECT_EQ(hl::text("win1", "text1").size(), 255u);
  Value v = get("text1", "Value");
  EXPECT_TRUE(std::isfinite(v.num()));
  // 255 nines are just under 1e255, which a double still holds.
  EXPECT_GT(v.num(), 9.9e254);
  EXPECT_EQ(get("text1", "DisplayValue"), Value(std::string(255, '9')));

  EXPECT_EQ(tk::numeric_value("9007199254740993"), 9007199254740992.0);  // nearest double
  // Too big for a double: the result is the largest finite one, not infinity. Leading zeros, as in
  // the next check, do not count towards the size.
  EXPECT_EQ(tk::numeric_value(std::string(400, '9')), 1.7976931348623157e308);
  EXPECT_EQ(tk::numeric_value("-" + std::string(350, '0') + "12"), -12);
  EXPECT_EQ(tk::numeric_value("12abc"), 12);
}

}  // namespace
}  // namespace kv
