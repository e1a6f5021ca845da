// The control model's rules, in the main window: which controls take the focus, and the tab
// order.
#include "app/toolkit/model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/toolkit/headless.h"
#include "app/toolkit/toolkit_fixture.h"

namespace kv {
namespace {

using testing::ToolkitTest;
namespace hl = tk::headless;

TEST_F(ToolkitTest, TabOrderSkipsLabelsAndDisabledBoxes) {
  start();
  ASSERT_EQ(hl::focus("win1"), "text5");
  // Tab order skips labels and disabled boxes: ... btn1, edit1, btn2, combo1, list1, text5.
  std::vector<std::string> seen;
  for (int i = 0; i < 9; ++i) {
    hl::queue_tab("win1");
    hl::run_events();
    seen.push_back(hl::focus("win1"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"text1", "text2", "text3", "btn1", "edit1", "btn2",
                                            "combo1", "list1", "text5"}));
  hl::queue_tab("win1", true);
  hl::run_events();
  EXPECT_EQ(hl::focus("win1"), "list1");
}

}  // namespace
}  // namespace kv
