// The control registry as code texts see it: one slot per control, font and hot key, freed in
// place.
#include "app/toolkit/registry.h"

#include <gtest/gtest.h>

#include <string>

#include "app/toolkit/headless.h"
#include "app/toolkit/toolkit.h"
#include "app/toolkit/toolkit_fixture.h"
#include "support/test_support.h"

namespace kv {
namespace {

using testing::ToolkitTest;
namespace hl = tk::headless;

TEST_F(ToolkitTest, RegistrySlotsAndTheirRelease) {
  start();
  Value id = tk::DEFINEHOTKEY(Value("win1"), Value("Ctrl+K"), Value("CLEARHIS"));
  const Value* pub = process().publics.find(tk::kRegistryVar);
  ASSERT_NE(pub, nullptr);
  ASSERT_TRUE(pub->is_list());
  size_t fonts = 0, controls = 0, hotkeys = 0, first_font = 0;
  for (size_t i = 1; i <= pub->size(); ++i) {
    const Value& slot = (*pub)[i];
    ASSERT_EQ(slot.size(), 4u);
    const std::string& kind = slot[tk::kSlotKind].text();
    if (kind == "FONT" && ++fonts == 1) first_font = i;
    controls += kind == "CONTROL";
    hotkeys += kind == "HOTKEY";
  }
  EXPECT_EQ(controls, 17u);
  EXPECT_EQ(fonts, 17u);
  EXPECT_EQ(hotkeys, 1u);

  testing::add_tracing_proc("CLEARHIS");
  hl::queue_hotkey("win1", "ctrl+k");
  hl::run_events();
  EXPECT_EQ(testing::trace().size(), 1u);

  evaluate("RELEASEHOTKEY('WIN1', " + std::to_string(id.int_or(0)) + ")");
  hl::queue_hotkey("win1", "ctrl+k");
  hl::run_events();
  EXPECT_EQ(testing::trace().size(), 1u);  // freed: no action any more
  const size_t before = pub->size();
  evaluate("_ERASEFONTDEF(" + std::to_string(first_font) + ")");
  EXPECT_EQ(pub->size(), before);  // positions stay
  EXPECT_EQ((*pub)[first_font][tk::kSlotKind], Value(""));
  // The slot record names a slot as well as its position does.
  size_t second_font = 0;
  for (size_t i = 1; i <= pub->size() && !second_font; ++i)
    if ((*pub)[i][tk::kSlotKind] == Value("FONT")) second_font = i;
  ASSERT_NE(second_font, 0u);
  const Value record = (*pub)[second_font];
  tk::ERASEFONTDEF(record);
  EXPECT_EQ((*pub)[second_font][tk::kSlotKind], Value(""));
  for (size_t i = 1; i <= pub->size(); ++i) EXPECT_NE((*pub)[i][tk::kSlotKind], Value("HOTKEY"));
}

}  // namespace
}  // namespace kv
