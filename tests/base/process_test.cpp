#include "base/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"

namespace kv {
namespace {

// A test's clock and console overrides are part of the state it set up: a reset ends them, so
// the next test never runs on a stopped clock or writes into a dead sink.
TEST(ProcessReset, EndsTheClockAndConsoleOverridesAndEveryLayerSlot) {
  struct Mark {
    int n = 0;
  };
  reset_process();
  std::vector<std::string> seen;
  platform::set_monotonic_clock([] { return int64_t{-42}; });
  platform::console_capture([&seen](std::string_view s) { seen.emplace_back(s); });
  for (Layer l : {Layer::Runtime, Layer::Errors, Layer::Comm, Layer::Toolkit})
    process().layers.get<Mark>(l).n = 1;
  ASSERT_EQ(platform::monotonic_ms(), -42);
  platform::console_line("captured");
  ASSERT_EQ(seen.size(), 1u);

  reset_process();
  EXPECT_GE(platform::monotonic_ms(), 0);
  platform::console_line("(a console line after the reset reaches the terminal)");
  EXPECT_EQ(seen.size(), 1u);
  for (Layer l : {Layer::Runtime, Layer::Errors, Layer::Comm, Layer::Toolkit})
    EXPECT_EQ(process().layers.find<Mark>(l), nullptr);
}

}  // namespace
}  // namespace kv
