#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kv {
namespace {

// Colour texts name the colours by letters (B, G, R, W, N none; "+" bright foreground), which
// the terminal takes as ANSI codes.
TEST(Console, ColourTextsBecomeAnsiCodesAndLinesEndWithALineEnd) {
  std::string out;
  platform::console_capture([&out](std::string_view s) { out += s; });
  const struct {
    const char *colours, *code;
  } cases[] = {
      {"BG+/RB", "\x1b[0;96;45m"},  // the trace screen's
      {"W/N", "\x1b[0;37;40m"},
      {"gr+/w", "\x1b[0;93;47m"},
      {"R", "\x1b[0;31;40m"},  // no background: black
  };
  for (const auto& c : cases) {
    out.clear();
    platform::console_set_colour(c.colours);
    EXPECT_EQ(out, c.code) << c.colours;
  }
  out.clear();
  platform::console_clear();
  platform::console_line("Creating New Server...");
  platform::console_wait_key();  // returns at once while captured
  EXPECT_EQ(out, "\x1b[2J\x1b[HCreating New Server...\n");
  platform::console_capture(nullptr);
}

}  // namespace
}  // namespace kv
