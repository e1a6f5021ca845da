// The main window that RPEPPI1 defines, on the headless toolkit: its controls and their layout,
// the history variables, and the lines its definition steps report.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/toolkit/headless.h"
#include "app/toolkit/model.h"
#include "app/toolkit/toolkit.h"
#include "app/toolkit/toolkit_fixture.h"
#include "support/test_support.h"

namespace kv {
namespace {

using testing::ToolkitTest;
namespace hl = tk::headless;

// Checks the state left by a start with no user input. The size assertions come before the indexed
// ones, so a missing status item or menu stops the test instead of reading past the end of a
// vector.
TEST_F(ToolkitTest, MainWindowAfterStart) {
  start();
  const tk::Window* w = hl::window("WIN1");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->title, "Optimization of total cost for velkarin pump station");
  EXPECT_EQ(w->width, 768);
  EXPECT_EQ(w->height, 477);
  EXPECT_TRUE(w->main);
  EXPECT_FALSE(w->minimize_box || w->maximize_box || w->sizable);
  EXPECT_TRUE(w->centred);
  EXPECT_TRUE(w->active);

  // The names are compared as one list, so a control that is added, dropped or defined in another
  // order fails here, even if its own properties are right.
  std::vector<std::string> order;
  for (const auto& c : w->controls) order.push_back(c->name);
  EXPECT_EQ(order, (std::vector<std::string>{"lbl5", "text5", "lbl1", "lbl2", "lbl3", "text1",
                                             "text2", "text3", "btn1", "edit1", "text4", "btn2",
                                             "lbl6", "combo1", "text6", "lbl7", "list1"}));
  for (const char* box : {"text5", "text1", "text2", "text3", "text4", "text6", "edit1"})
    EXPECT_EQ(hl::text("win1", box), "") << box;
  EXPECT_EQ(hl::focus("win1"), "text5");
  EXPECT_EQ(hl::selected("win1", "combo1"), 1);
  EXPECT_EQ(hl::text("win1", "combo1"), "Design Mode");
  EXPECT_EQ(hl::items("win1", "combo1"),
            (std::vector<std::string>{"Design Mode", "Max. Discharge", "Max. Efficiency"}));
  EXPECT_TRUE(hl::items("win1", "list1").empty());
  EXPECT_FALSE(hl::enabled("win1", "text4"));
  EXPECT_FALSE(hl::enabled("win1", "text6"));
  EXPECT_TRUE(hl::enabled("win1", "text5"));

  ASSERT_EQ(w->status.size(), 5u);
  EXPECT_EQ(w->statusbar, "StatusBar");
  EXPECT_EQ(w->status[0].kind, tk::StatusKind::Message);
  EXPECT_EQ(w->status[0].width, 70);
  // Only the shape of the date is checked, eight characters with a slash at index 2, because the
  // text changes with the day the test runs.
  EXPECT_EQ(w->status[0].text.size(), 8u);  // mm/dd/yy
  EXPECT_EQ(w->status[0].text[2], '/');
  EXPECT_EQ(w->status[1].kind, tk::StatusKind::Clock);
  EXPECT_EQ(w->status[1].width, 70);
  EXPECT_EQ(w->status[2].text, "NumLock");
  EXPECT_EQ(w->status[2].width, 95);
  EXPECT_EQ(w->status[3].width, 100);
  EXPECT_EQ(w->status[4].width, 75);

  // File with its Exit (Ctrl+Q) after Save Results; View and Help beside it.
  ASSERT_EQ(w->menu.size(), 3u);
  EXPECT_EQ(w->menu[0]->caption, "File");
  ASSERT_EQ(w->menu[0]->items.size(), 2u);
  EXPECT_EQ(w->menu[0]->items[0]->caption, "Save Results\u2026");
  EXPECT_EQ(w->menu[0]->items[1]->caption, "Exit");
  EXPECT_EQ(w->menu[0]->items[1]->shortcut, "Ctrl+Q");
  EXPECT_EQ(w->menu[1]->caption, "View");
  EXPECT_EQ(w->menu[2]->caption, "Help");

  // AMCFIRST true means that no run has set a minimum yet, so the 0 in AMCVALUE is not a cost to
  // beat.
  EXPECT_EQ(process().publics.get("AMCFIRST"), Value(true));
  EXPECT_EQ(process().publics.get("AMCVALUE"), Value(0));
  EXPECT_EQ(process().publics.get("AMCSTR"), Value(""));
}

// The table holds the expected placement of selected controls; the order of the fields in Row is
// the order of both vectors compared below.
TEST_F(ToolkitTest, ControlGeometryAndFonts) {
  start();
  struct Row {
    const char* name;
    int col, row, width, height, size;
  };
  const Row rows[] = {{"lbl5", 30, 20, 170, 30, 9},    {"text5", 210, 20, 119, 26, 9},
                      {"btn1", 360, 20, 130, 30, 10},  {"edit1", 10, 180, 320, 130, 9},
                      {"text4", 160, 330, 170, 30, 9}, {"btn2", 10, 330, 130, 30, 10},
                      {"text6", 480, 330, 270, 30, 9}, {"lbl7", 359, 330, 120, 20, 9},
                      {"list1", 360, 55, 390, 255, 9}};
  for (const Row& r : rows) {
    const tk::Control* c = tk::find_control("win1", r.name);
    ASSERT_NE(c, nullptr) << r.name;
    // Comparing the five numbers as vectors makes a failure print the whole geometry of the
    // control, not just the one number that differs.
    EXPECT_EQ((std::vector<int>{c->col, c->row, c->width, c->height, c->font_size}),
              (std::vector<int>{r.col, r.row, r.width, r.height, r.size}))
        << r.name;
    EXPECT_EQ(c->font, "Arial");
  }
  const tk::Control* combo = tk::find_control("win1", "combo1");
  EXPECT_EQ(combo->col, 209);
  EXPECT_EQ(combo->list_height, 150);
  // The action is the name of a procedure, which the next test relies on when it registers its own
  // MYOPTIBTN to see what the click runs under.
  EXPECT_EQ(tk::find_control("win1", "btn2")->action, Value("MYOPTIBTN"));
  EXPECT_EQ(tk::find_control("win1", "btn1")->tooltip, "");
}

TEST_F(ToolkitTest, LinesReportedAgainstRpeppi1) {
  // An action run from the loop sees RPEPPI1 at line 201 beneath it.
  int line_seen = -1;
  std::string name_seen;
  // Takes the place of the real cost run with a procedure that only records its caller. It writes
  // to the locals by reference, which works because start() returns before they go out of scope.
  process().procedures.add("MYOPTIBTN", [&](Args) {
    // Frames are counted from the innermost end: RPEPPI1 is at 2 here but at 1 in the error
    // handler of the next test, although both tests reach it through start().
    const Frame* f = process().stack.at(2);
    name_seen = std::string(f->name);
    line_seen = f->line;
    return Value();
  });
  // The click is queued before the window exists, because the loop that takes it runs inside
  // start(); queued afterwards it would come too late for this call.
  hl::queue_click("win1", "btn2");
  start();
  EXPECT_EQ(name_seen, "RPEPPI1");
  EXPECT_EQ(line_seen, 201);
}

TEST_F(ToolkitTest, EachDefinitionStepReportsItsLine) {
  // With win1 taken already, every step of RPEPPI1 that needs its window fails; a handler that
  // lets the code go on collects the line RPEPPI1 reported for each failing step.
  tk::DEFINEWINDOW(Value("win1"), Value("taken"), {}, {}, {}, {}, Value(false), {}, {}, {}, {}, {});
  // Ends the definition of the window that takes the name, so that RPEPPI1 meets a finished win1
  // and not one still being defined.
  tk::ENDWINDOW();
  std::vector<int> lines;
  // Returning a value instead of throwing lets RPEPPI1 carry on after each error, so a single
  // start collects all the failing steps in order.
  ErrorHandler previous = set_error_handler([&](const ErrorRecord&) {
    const Frame* f = process().stack.at(1);
    // An error raised while frame 1 is not RPEPPI1 is entered as -1, which makes it show up in the
    // comparison instead of being dropped.
    lines.push_back(f && f->name == "RPEPPI1" ? f->line : -1);
    return Value();
  });
  start();
  // The handler writes to the local list by reference, so the previous one must be back before
  // this test returns.
  set_error_handler(previous);
  // One entry per error, 29 in all. A step that stops failing, fails twice or reports another line
  // changes the list, so moving a definition step in RPEPPI1 means changing its number here too.
  EXPECT_EQ(lines, (std::vector<int>{61,  69,  76,  83,  90,  97,  104, 111, 118, 124,
                                     130, 136, 142, 149, 155, 161, 168, 174, 175, 176,
                                     177, 181, 183, 185, 187, 191, 194, 195, 196}));
}

}  // namespace
}  // namespace kv
