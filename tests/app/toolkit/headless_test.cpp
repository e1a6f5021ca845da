// The headless backend's own part: user input queued and run, and long runs recorded and
// cancelled.
#include "app/toolkit/headless.h"

#include <gtest/gtest.h>

#include "app/toolkit/progress.h"
#include "app/toolkit/toolkit.h"
#include "app/toolkit/toolkit_fixture.h"

namespace kv {
namespace {

using testing::ToolkitTest;
namespace hl = tk::headless;

// Sends input to the window without a display and reads the outcome back from the headless
// backend. Input is queued first and takes effect in run_events(), so the checks follow that call.
// The second test reads the recorded runs of with_progress(), in the order they ran.
TEST_F(ToolkitTest, DisabledBoxesTakeNoInputOrFocus) {
  start();
  hl::queue_type("win1", "text4", "123");
  hl::queue_click("win1", "text6");
  hl::run_events();
  EXPECT_EQ(hl::text("win1", "text4"), "");
  EXPECT_EQ(hl::focus("win1"), "text5");
}

TEST_F(ToolkitTest, ProgressRunsTheWorkAndCanBeCancelled) {
  auto work = [](tk::Progress& p) {
    for (int i = 1; i <= 10; ++i)
      if (!p.report(i / 10.0)) return false;
    return true;
  };
  EXPECT_TRUE(tk::with_progress("run", work));
  // Set between the two runs, so it hits the second: the reports of 0.1 to 0.4 go on, the one of
  // 0.5 returns false and ends the work at i = 5.
  hl::cancel_progress_at(0.5);
  EXPECT_FALSE(tk::with_progress("second", work));
  ASSERT_EQ(hl::progress_runs().size(), 2u);
  EXPECT_EQ(hl::progress_runs()[0].last_fraction, 1.0);
  EXPECT_FALSE(hl::progress_runs()[0].cancelled);
  EXPECT_EQ(hl::progress_runs()[1].label, "second");
  EXPECT_EQ(hl::progress_runs()[1].last_fraction, 0.5);
  EXPECT_TRUE(hl::progress_runs()[1].cancelled);
}

}  // namespace
}  // namespace kv
