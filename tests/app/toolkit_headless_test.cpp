// The toolkit layer over the headless backend, and the main window defined by RPEPPI1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "app/main_window.h"
#include "app/toolkit/headless.h"
#include "app/toolkit/model.h"
#include "app/toolkit/numeric_text.h"
#include "app/toolkit/registry.h"
#include "app/toolkit/state.h"
#include "app/toolkit/toolkit.h"
#include "errors/error_handler.h"
#include "errors/errors_state.h"
#include "support/test_support.h"

namespace kv {
namespace {

using testing::RaisedError;
namespace hl = tk::headless;
namespace fs = std::filesystem;

// Thrown by the exit hook that the fixture installs. Code that would end the process unwinds to
// the test instead, which can then check the exit code it carries.
struct ExitCalled {
  int code;
};

// Runs the toolkit without a display: a test queues clicks, keys, pastes or tabs, lets a loop
// handle them, then reads the window model back. Events queued before start() are handled by the
// message loop inside RPEPPI1; later ones need hl::run_events() or PROCESSMESSAGES. The headless
// loop returns once the queue is used up, so start() comes back although the window is still open.
// Errors arrive as RaisedError from the base fixture's handler, and the end of the process as
// ExitCalled.
class ToolkitTest : public testing::FrameworkTest {
 protected:
  // The exit hook has to be in place before a test releases the main window, since that ends the
  // process. One test calls TearDown and SetUp itself to get a fresh state for each round.
  void SetUp() override {
    FrameworkTest::SetUp();
    tk::use_headless();
    hl::on_exit([](int code) { throw ExitCalled{code}; });
  }
  // Runs RPEPPI1 as the start-up does, through its procedure.
  void start() { call("RPEPPI1"); }
  // Reads a property of a control of win1. The empty last argument stands where an item number
  // would go, as with the Item property of a combo box.
  Value get(const char* c, const char* prop) {
    return tk::GETPROPERTY(Value("win1"), Value(c), Value(prop), Value());
  }
};

TEST_F(ToolkitTest, MainWindowAfterStart) {
  start();
  // Looked up in capitals here and in lower case further down: window names match regardless of
  // case.
  const tk::Window* w = hl::window("WIN1");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->title, "Optimization of total cost for velkarin pump station");
  EXPECT_EQ(w->width, 768);
  EXPECT_EQ(w->height, 477);
  EXPECT_TRUE(w->main);
  EXPECT_FALSE(w->minimize_box || w->maximize_box || w->sizable);
  EXPECT_TRUE(w->centred);
  EXPECT_TRUE(w->active);

  // Controls are kept in the order RPEPPI1 defines them. The tab order follows the same sequence,
  // so moving a definition also changes what the tab test expects.
  std::vector<std::string> order;
  for (const auto& c : w->controls) order.push_back(c->name);
  EXPECT_EQ(order, (std::vector<std::string>{"lbl5", "text5", "lbl1", "lbl2", "lbl3", "text1",
                                             "text2", "text3", "btn1", "edit1", "text4", "btn2",
                                             "lbl6", "combo1", "text6", "lbl7", "list1"}));
  for (const char* box : {"text5", "text1", "text2", "text3", "text4", "text6", "edit1"})
    EXPECT_EQ(hl::text("win1", box), "") << box;
  // The first control, lbl5, is a label and takes no focus, so the focus starts on text5, the next
  // one.
  EXPECT_EQ(hl::focus("win1"), "text5");
  // Combo positions count from 1, so 1 is the first item, Design Mode; 0 would mean that nothing
  // is selected.
  EXPECT_EQ(hl::selected("win1", "combo1"), 1);
  EXPECT_EQ(hl::text("win1", "combo1"), "Design Mode");
  EXPECT_EQ(hl::items("win1", "combo1"),
            (std::vector<std::string>{"Design Mode", "Max. Discharge", "Max. Efficiency"}));
  EXPECT_TRUE(hl::items("win1", "list1").empty());
  EXPECT_FALSE(hl::enabled("win1", "text4"));
  EXPECT_FALSE(hl::enabled("win1", "text6"));
  EXPECT_TRUE(hl::enabled("win1", "text5"));

  // An assertion rather than an expectation, because the indexing below would run past the end of
  // a shorter list.
  ASSERT_EQ(w->status.size(), 5u);
  EXPECT_EQ(w->statusbar, "StatusBar");
  EXPECT_EQ(w->status[0].kind, tk::StatusKind::Message);
  EXPECT_EQ(w->status[0].width, 70);
  EXPECT_EQ(w->status[0].text.size(), 8u);  // mm/dd/yy
  // The text depends on the day of the run, so just its shape is checked: eight characters with
  // the first slash at index 2.
  EXPECT_EQ(w->status[0].text[2], '/');
  EXPECT_EQ(w->status[1].kind, tk::StatusKind::Clock);
  EXPECT_EQ(w->status[1].width, 70);
  EXPECT_EQ(w->status[2].text, "NumLock");
  EXPECT_EQ(w->status[2].width, 95);
  EXPECT_EQ(w->status[3].width, 100);
  EXPECT_EQ(w->status[4].width, 75);

  ASSERT_EQ(w->menu.size(), 1u);
  EXPECT_EQ(w->menu[0]->caption, "File");
  ASSERT_EQ(w->menu[0]->items.size(), 1u);
  EXPECT_EQ(w->menu[0]->items[0]->caption, "Exit");

  EXPECT_EQ(process().publics.get("AMCFIRST"), Value(true));
  EXPECT_EQ(process().publics.get("AMCVALUE"), Value(0));
  EXPECT_EQ(process().publics.get("AMCSTR"), Value(""));
}

TEST_F(ToolkitTest, ControlGeometryAndFonts) {
  start();
  // Expected geometry in the order in which the comparison below lists the numbers: column, row,
  // width, height, font size.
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
    // Comparing the five numbers as one vector prints them together when a control is off, beside
    // its name.
    EXPECT_EQ((std::vector<int>{c->col, c->row, c->width, c->height, c->font_size}),
              (std::vector<int>{r.col, r.row, r.width, r.height, r.size}))
        << r.name;
    EXPECT_EQ(c->font, "Arial");
  }
  // The combo sits at column 209, one less than text5 at 210, so the two must not be evened out.
  // Its drop-down height is held apart from the control's own height.
  const tk::Control* combo = tk::find_control("win1", "combo1");
  EXPECT_EQ(combo->col, 209);
  EXPECT_EQ(combo->list_height, 150);
  // The action is stored as a name and looked up when the button is clicked, so the procedure may
  // be registered after the button is defined.
  EXPECT_EQ(tk::find_control("win1", "btn2")->action, Value("MYOPTIBTN"));
  EXPECT_EQ(tk::find_control("win1", "btn1")->tooltip, "");
}

TEST_F(ToolkitTest, LinesReportedAgainstRpeppi1) {
  // An action run from the loop sees RPEPPI1 at line 201 beneath it.
  int line_seen = -1;
  // The name is copied into a string of the test's own, since the checks run after start() has
  // returned and RPEPPI1's frame is gone.
  std::string name_seen;
  process().procedures.add("MYOPTIBTN", [&](Args) {
    // Level 2, one deeper than the level 1 at which the next test finds RPEPPI1 from an error
    // handler: here the action runs inside the call that holds the loop.
    const Frame* f = process().stack.at(2);
    name_seen = std::string(f->name);
    line_seen = f->line;
    return Value();
  });
  hl::queue_click("win1", "btn2");
  start();
  EXPECT_EQ(name_seen, "RPEPPI1");
  EXPECT_EQ(line_seen, 201);
}

TEST_F(ToolkitTest, EachDefinitionStepReportsItsLine) {
  // With win1 taken already, every step of RPEPPI1 that needs its window fails; a handler that
  // lets the code go on collects the line RPEPPI1 reported for each failing step.
  tk::DEFINEWINDOW(Value("win1"), Value("taken"), {}, {}, {}, {}, Value(false), {}, {}, {}, {}, {});
  // Ends the definition, so that what RPEPPI1 meets is a name already taken and not a window still
  // open for controls. The window is defined as not the main one.
  tk::ENDWINDOW();
  std::vector<int> lines;
  // Replaces the fixture's handler, which throws and would end the run at the first failing step.
  // Returning an empty value lets RPEPPI1 go on to the next one.
  ErrorHandler previous = set_error_handler([&](const ErrorRecord&) {
    const Frame* f = process().stack.at(1);
    // A step whose caller is not RPEPPI1 is recorded as -1, so it shows up as a wrong entry in the
    // list rather than being lost.
    lines.push_back(f && f->name == "RPEPPI1" ? f->line : -1);
    return Value();
  });
  start();
  set_error_handler(previous);
  EXPECT_EQ(lines, (std::vector<int>{61,  69,  76,  83,  90,  97,  104, 111, 118, 124,
                                     130, 136, 142, 149, 155, 161, 168, 174, 175, 176,
                                     177, 181, 183, 185, 187, 191, 194, 195, 196}));
}

TEST_F(ToolkitTest, NumericBoxesFilterTypedAndPastedText) {
  start();
  struct Case {
    bool paste;
    const char* input;
    const char* text;
    double value;
  };
  // Digits stay, and a minus stays only at the front. Typing "12a b.5" drops the letter, blank and
  // point, which leaves 125 and not 12.5. In the pasted "x-3" the minus stands behind another
  // character, so it goes even though the x is dropped too. A lone minus remains as text but
  // counts as 0.
  const Case cases[] = {
      {false, "12a b.5", "125", 125}, {false, "-3", "-3", -3},  {false, "1-2", "12", 12},
      {false, "-", "-", 0},           {false, "--5", "-5", -5}, {true, "x-3", "3", 3},
      {true, "-3.7", "-37", -37},     {true, " 42 ", "42", 42}, {false, "", "", 0},
  };
  for (const Case& c : cases) {
    // The box is shared by the cases; without emptying it, new input would join the text left by
    // the case before.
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
  // More digits than the box takes: 255 of the 300 remain. The number they form is just under
  // 1e255, which a double still holds, while DisplayValue gives back the digits themselves.
  std::string digits(300, '9');
  hl::queue_paste("win1", "text1", digits);
  hl::run_events();
  EXPECT_EQ(hl::text("win1", "text1").size(), 255u);
  Value v = get("text1", "Value");
  EXPECT_TRUE(std::isfinite(v.num()));
  EXPECT_GT(v.num(), 9.9e254);
  EXPECT_EQ(get("text1", "DisplayValue"), Value(std::string(255, '9')));

  // The input is 2^53 + 1, halfway between two doubles; the tie goes to the even one, 2^53.
  EXPECT_EQ(tk::numeric_value("9007199254740993"), 9007199254740992.0);  // nearest double
  // Too large for a double: the result is the largest finite value, not infinity.
  EXPECT_EQ(tk::numeric_value(std::string(400, '9')), 1.7976931348623157e308);
  // Length alone does not count as overflow: 350 leading zeros add nothing, and the value is -12.
  EXPECT_EQ(tk::numeric_value("-" + std::string(350, '0') + "12"), -12);
  EXPECT_EQ(tk::numeric_value("12abc"), 12);
}

TEST_F(ToolkitTest, NumberArgumentsBeyondAnIntegerPickNothing) {
  start();
  // 2^32 + 2 must not wrap round to 2.
  const Value beyond(4294967298.0, 0);
  // Wrapped to 32 bits this would be 2 and would select Max. Discharge. As a position beyond the
  // three items it clears the selection, which reads back as 0.
  tk::SETPROPERTY(Value("win1"), Value("combo1"), Value("Value"), beyond);
  EXPECT_EQ(get("combo1", "Value"), Value(0));
  EXPECT_EQ(tk::GETPROPERTY(Value("win1"), Value("combo1"), Value("Item"), beyond), Value(""));

  tk::DEFINEWINDOW(Value("w2"), Value("t"), {}, {}, {}, {}, Value(false), {}, {}, {}, {}, {});
  // The length limit here is 2^32 + 3. Wrapped round it would be 3 and cut the text to "abc", so
  // the whole "abcdef" shows that the limit was not narrowed.
  tk::DEFINETEXTBOX(Value("t"), {}, {}, {}, {}, {}, Value("abcdef"), {}, {}, Value(false),
                    Value(4294967299.0, 0), {}, {});
  tk::ENDWINDOW();
  EXPECT_EQ(hl::text("w2", "t"), "abcdef");

  // A slot number no size_t holds names no slot (and must not be converted as it stands).
  auto fonts = [] {
    return std::count_if(tk::registry().begin(), tk::registry().end(),
                         [](const Value& s) { return s[tk::kSlotKind] == Value("FONT"); });
  };
  const auto before = fonts();
  for (double huge : {1e30, HUGE_VAL}) tk::ERASEFONTDEF(Value(huge, 0));
  EXPECT_EQ(fonts(), before);
}

TEST_F(ToolkitTest, DisabledBoxesTakeNoInputOrFocus) {
  start();
  hl::queue_type("win1", "text4", "123");
  hl::queue_click("win1", "text6");
  hl::run_events();
  EXPECT_EQ(hl::text("win1", "text4"), "");
  // Clicking the disabled text6 leaves the focus where the start put it.
  EXPECT_EQ(hl::focus("win1"), "text5");
  // Tab order skips labels and disabled boxes: ... btn1, edit1, btn2, combo1, list1, text5.
  std::vector<std::string> seen;
  // Nine controls can take the focus, so nine tabs go once round and end on text5 again.
  for (int i = 0; i < 9; ++i) {
    hl::queue_tab("win1");
    hl::run_events();
    seen.push_back(hl::focus("win1"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"text1", "text2", "text3", "btn1", "edit1", "btn2",
                                            "combo1", "list1", "text5"}));
  // With true the tab goes backwards; from text5, the first stop, it wraps round to the last,
  // list1.
  hl::queue_tab("win1", true);
  hl::run_events();
  EXPECT_EQ(hl::focus("win1"), "list1");
}

TEST_F(ToolkitTest, PropertiesAndMethods) {
  start();
  Value w("WIN1");
  // Control and property names are given in other capitals than in the definitions and still
  // match.
  tk::SETPROPERTY(w, Value("Text4"), Value("value"), Value("abc   "));
  EXPECT_EQ(hl::text("win1", "text4"), "abc");  // trailing blanks go
  tk::SETPROPERTY(w, Value("edit1"), Value("Value"), Value("a\r\nb  "));
  EXPECT_EQ(get("edit1", "Value"), Value("a\r\nb  "));  // as is
  tk::SETPROPERTY(w, Value("combo1"), Value("Value"), Value(3));
  EXPECT_EQ(get("combo1", "Value"), Value(3));
  EXPECT_EQ(get("combo1", "DisplayValue"), Value("Max. Efficiency"));
  // Position 9 is past the three items, so the selection is cleared instead of staying at 3.
  tk::SETPROPERTY(w, Value("combo1"), Value("Value"), Value(9));
  EXPECT_EQ(get("combo1", "Value"), Value(0));
  EXPECT_EQ(get("text4", "Enabled"), Value(false));

  tk::DOMETHOD(w, Value("list1"), Value("AddItem"), Value("second? no, first"));
  tk::DOMETHOD(w, Value("list1"), Value("AddItem"), Value("b"));
  tk::DOMETHOD(w, Value("list1"), Value("AddItem"), Value("a"));
  EXPECT_EQ(hl::items("win1", "list1"),
            (std::vector<std::string>{"second? no, first", "b", "a"}));  // not sorted
  EXPECT_EQ(get("list1", "ItemCount"), Value(3));
  tk::DOMETHOD(w, Value("list1"), Value("DeleteAllItems"), Value());
  EXPECT_TRUE(hl::items("win1", "list1").empty());

  // The same through the procedures, as code texts call them.
  evaluate("SETPROPERTY('win1', 'text6', 'Value', 'x')");
  EXPECT_EQ(evaluate("GETPROPERTY('win1', 'text6', 'Value')"), Value("x"));
  evaluate("MSGBOX('Number of pumps is out of range (16-18)', 'Sorry')");
  evaluate("MSGINFO('info', 'Sorry', NIL, .F.)");
  evaluate("MSGSTOP('stop', 'Runtime Error', NIL, .F.)");
  // Asserted first, since the checks below index the messages in the order they were shown.
  ASSERT_EQ(hl::messages().size(), 3u);
  EXPECT_EQ(hl::messages()[0].kind, tk::MessageKind::Box);
  EXPECT_EQ(hl::messages()[0].text, "Number of pumps is out of range (16-18)");
  EXPECT_EQ(hl::messages()[0].title, "Sorry");
  EXPECT_EQ(hl::messages()[1].kind, tk::MessageKind::Info);
  EXPECT_EQ(hl::messages()[2].kind, tk::MessageKind::Stop);
}

TEST_F(ToolkitTest, ButtonsCallTheirActionsByName) {
  testing::add_tracing_proc("MYOPTIBTN");
  testing::add_tracing_proc("CLEARHIS");
  // Both clicks are waiting before the window exists; the loop inside start() takes them in the
  // order they were queued, which the trace confirms.
  hl::queue_click("win1", "btn2");
  hl::queue_click("win1", "btn1");
  start();
  EXPECT_EQ(testing::trace(), (std::vector<std::string>{"MYOPTIBTN", "CLEARHIS"}));
  // A disabled button does nothing.
  tk::SETPROPERTY(Value("win1"), Value("btn1"), Value("Enabled"), Value(false));
  hl::queue_click("win1", "btn1");
  // Handles the waiting events through the toolkit's own call. The trace staying at two entries
  // shows that the click on the disabled button was dropped.
  tk::PROCESSMESSAGES();
  EXPECT_EQ(testing::trace().size(), 2u);
}

TEST_F(ToolkitTest, ClickOnUnregisteredActionIsUndefinedFunction) {
  // A window of its own, whose button names an action nobody registers.
  tk::DEFINEWINDOW("w2", "Test", 0, 0, 200, 100, true, Value(), Value(), Value(), Value(), Value());
  // Defining the button with an unknown action succeeds; the name is looked up at the click, so
  // the error comes out of the loop below.
  tk::DEFINEOWNERBUTTON("b", Value(), 10, 10, "Go", "NOSUCHACTION", 80, 30, "Arial", 9, "");
  tk::ENDWINDOW();
  hl::queue_click("w2", "b");
  try {
    // False makes the call run the message loop here, which handles the queued click and lets the
    // error unwind to this test.
    tk::ACTIVATEWINDOW(Value::list_of({"w2"}), false);
    FAIL() << "no error";
  } catch (const RaisedError& e) {
    EXPECT_EQ(e.record.gencode, kGenNoFunc);
    EXPECT_EQ(e.record.operation, "NOSUCHACTION");
  }
}

// A one-record table that does nothing but note that it was closed. The work areas own it once
// opened, so the note goes to a flag in the test, which must outlive the table.
class FakeTable : public AreaTable {
 public:
  explicit FakeTable(bool* closed) : closed_(closed) {}
  const std::string& alias() const override { return alias_; }
  int64_t recno() const override { return 1; }
  void go(int64_t) override {}
  void close() override { *closed_ = true; }

 private:
  std::string alias_ = "KV2";
  bool* closed_;
};

TEST_F(ToolkitTest, ReleaseFreesHotKeysAndFontsClosesTablesAndExitsWithZero) {
  const char* ways[] = {"menu", "close box", "release method"};
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    // Each round ends with the window released and the tables closed, so the next one needs a
    // fresh process state before it can run RPEPPI1 again.
    TearDown();
    SetUp();
    bool closed = false;
    process().areas.open(std::make_unique<FakeTable>(&closed));
    std::string w = way;
    // A hot key defined while the window runs: the release must free it.
    process().procedures.add("MYOPTIBTN", [](Args) {
      return tk::DEFINEHOTKEY(Value("win1"), Value("Ctrl+Q"), Value());
    });
    process().procedures.add("CLEARHIS",
                             [](Args) { return evaluate("DOMETHOD('win1', 'release')"); });
    // Queued ahead of whichever release follows, so the hot key exists by the time the window
    // goes.
    hl::queue_click("win1", "btn2");
    if (w == "menu") hl::queue_menu("win1", {"file", "EXIT"});
    if (w == "close box") hl::queue_close("Win1");
    if (w == "release method") hl::queue_click("win1", "btn1");
    try {
      start();
      // Reached when start() returns normally, which means the release did not end the process.
      ADD_FAILURE() << "the process did not end";
    } catch (const ExitCalled& e) {
      EXPECT_EQ(e.code, 0);
    }
    EXPECT_TRUE(closed);
    // A released window can still be found by name; it is marked as released, not removed.
    EXPECT_TRUE(tk::find_window("win1")->released);
    EXPECT_EQ(process().areas.open_count(), 0u);
    // Freed slots stay in the registry with an empty kind, so counting the blanks gives the number
    // of fonts and hot keys released. The slots of controls keep their kind and are not counted.
    size_t freed = 0;
    for (const Value& slot : tk::registry()) {
      const std::string& kind = slot[tk::kSlotKind].text_or_empty();
      EXPECT_TRUE(kind != "FONT" && kind != "HOTKEY") << kind;
      freed += kind.empty();
    }
    EXPECT_EQ(freed, 18u);  // 17 fonts and the hot key
  }
}

TEST_F(ToolkitTest, RegistrySlotsAndTheirRelease) {
  start();
  Value id = tk::DEFINEHOTKEY(Value("win1"), Value("Ctrl+Q"), Value("CLEARHIS"));
  const Value* pub = process().publics.find(tk::kRegistryVar);
  ASSERT_NE(pub, nullptr);
  ASSERT_TRUE(pub->is_list());
  size_t fonts = 0, controls = 0, hotkeys = 0, first_font = 0;
  // Registry positions count from 1, and a slot's position is the number by which it is freed
  // later.
  for (size_t i = 1; i <= pub->size(); ++i) {
    const Value& slot = (*pub)[i];
    ASSERT_EQ(slot.size(), 4u);
    const std::string& kind = slot[tk::kSlotKind].text();
    // The counter moves only for font slots, and the position is noted at the first of them.
    if (kind == "FONT" && ++fonts == 1) first_font = i;
    controls += kind == "CONTROL";
    hotkeys += kind == "HOTKEY";
  }
  EXPECT_EQ(controls, 17u);
  EXPECT_EQ(fonts, 17u);
  EXPECT_EQ(hotkeys, 1u);

  // Registered after the hot key was defined: its action, too, is found by name when the key is
  // pressed.
  testing::add_tracing_proc("CLEARHIS");
  hl::queue_hotkey("win1", "ctrl+q");
  hl::run_events();
  EXPECT_EQ(testing::trace().size(), 1u);

  // The number returned by DEFINEHOTKEY identifies the slot to release.
  evaluate("RELEASEHOTKEY('WIN1', " + std::to_string(id.int_or(0)) + ")");
  hl::queue_hotkey("win1", "ctrl+q");
  hl::run_events();
  EXPECT_EQ(testing::trace().size(), 1u);  // freed: no action any more
  const size_t before = pub->size();
  evaluate("_ERASEFONTDEF(" + std::to_string(first_font) + ")");
  EXPECT_EQ(pub->size(), before);  // positions stay
  EXPECT_EQ((*pub)[first_font][tk::kSlotKind], Value(""));
  // The slot record names a slot as well as its position does.
  size_t second_font = 0;
  // The first font's slot is blank by now, so this search stops at the next font still held.
  for (size_t i = 1; i <= pub->size() && !second_font; ++i)
    if ((*pub)[i][tk::kSlotKind] == Value("FONT")) second_font = i;
  ASSERT_NE(second_font, 0u);
  const Value record = (*pub)[second_font];
  tk::ERASEFONTDEF(record);
  EXPECT_EQ((*pub)[second_font][tk::kSlotKind], Value(""));
  for (size_t i = 1; i <= pub->size(); ++i) EXPECT_NE((*pub)[i][tk::kSlotKind], Value("HOTKEY"));
}

TEST_F(ToolkitTest, DefinitionErrorsGoThroughTheErrorPath) {
  start();
  // Each one reaches the installed handler as a TOOLKIT error naming the failing call; the
  // test's handler throws it back.
  auto expect_error = [](const char* text, const char* what) {
    try {
      evaluate(text);
      ADD_FAILURE() << "no error for " << text;
    } catch (const RaisedError& e) {
      EXPECT_EQ(e.record.subsystem, Value("TOOLKIT"));
      EXPECT_FALSE(e.record.operation.empty());
      EXPECT_NE(e.record.description.text_or_empty().find(what), std::string::npos) << e.what();
    }
  };
  expect_error("_DEFINEWINDOW('win2', 'x', 0, 0, 10, 10, .T.)", "win1 is the main window");
  expect_error("_DEFINEWINDOW('WIN1', 'x', 0, 0, 10, 10, .F.)", "already defined");
  expect_error("GETPROPERTY('nowin', 'text5', 'Value')", "nowin is not defined");
  expect_error("GETPROPERTY('win1', 'nobox', 'Value')", "nobox of window win1");
  expect_error("GETPROPERTY('win1', 'text5', 'Colour')", "no property Colour");
  expect_error("DOMETHOD('win1', 'Explode')", "no method Explode");
  expect_error("DOMETHOD('win1', 'text5', 'AddItem', 'x')", "holds no items");
  // Naming win1 as the parent does not help: its definition has ended, and controls can be added
  // only while one is open.
  expect_error("_DEFINELABEL('l', 'win1', 0, 0, 'x')", "not being defined");
  expect_error("_ENDWINDOW()", "No window is being defined");
  // A message loop with no window to show would never end.
  try {
    // False asks for the loop, which is why the empty list is refused; with true, further down,
    // the same list is accepted.
    tk::ACTIVATEWINDOW(Value::new_list(), Value(false));
    ADD_FAILURE() << "no error for an empty window list";
  } catch (const RaisedError& e) {
    EXPECT_NE(std::string(e.what()).find("No window to activate"), std::string::npos) << e.what();
  }
  tk::ACTIVATEWINDOW(Value::new_list(), Value(true));  // no loop: nothing to wait for

  // A control defined twice, in a window of its own.
  evaluate("_DEFINEWINDOW('win3', 'x', 0, 0, 10, 10, .F.)");
  // NIL as the parent means the window being defined, here win3.
  evaluate("_DEFINELABEL('lbl', NIL, 0, 0, 'x')");
  expect_error("_DEFINELABEL('LBL', NIL, 0, 0, 'y')", "LBL of window win3 is already defined");
  // The refused second label left nothing behind in the window.
  EXPECT_EQ(tk::find_window("win3")->controls.size(), 1u);

  // Positions and sizes that the widgets' arithmetic would overflow.
  expect_error("_DEFINELABEL('far', NIL, 2147483647, 0, 'x', 2147483647)", "out of range");
  evaluate("_ENDWINDOW()");
  expect_error("_DEFINEWINDOW('w4', 'x', 0, 0, 2147483647, 10, .F.)", "out of range");
  EXPECT_EQ(tk::find_window("w4"), nullptr);
}

// Under the real handler a toolkit error is one fatal error like any other: one log section
// (names escaped), hot keys and fonts freed, then the stop box with the message, then the end.
TEST_F(ToolkitTest, DefinitionErrorsAreLoggedAndShownByTheErrorHandler) {
  // The process id in the name keeps test runs at the same time from sharing a log.
  const fs::path log = fs::temp_directory_path() / ("tk_errlog_" + std::to_string(getpid()));
  fs::remove(log);
  ERRORSYS();  // DEFERROR, and INIT installs the toolkit as its user interface
  // Has to follow ERRORSYS, because INIT sets the log path itself, beside the executable.
  SETERRORLOGFILE(Value(log.string()));
  // The definition is left open on purpose: the labels below name no parent and so belong to this
  // window.
  tk::DEFINEWINDOW(Value("w"), Value("t"), {}, {}, {}, {}, Value(true), {}, {}, {}, {}, {});
  tk::DEFINEHOTKEY(Value("w"), Value("Ctrl+Q"), Value("X"));
  tk::DEFINELABEL(Value("a<b>&"), {}, {}, {}, {}, {}, {}, {}, {}, {}, {});  // takes a font
  // Drops earlier messages, so the single one expected below is the box for this error.
  hl::clear_messages();
  EXPECT_THROW(tk::DEFINELABEL(Value("a<b>&"), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}), ExitCalled);
  const std::string message =
      "Error TOOLKIT/4  Control a<b>& of window w is already defined: _DEFINELABEL";
  const std::string logged = testing::read_file(log);
  // The raw name must not reach the log, where its angle brackets and ampersand would be read as
  // markup; the stop box shows it unescaped.
  EXPECT_EQ(logged.find(message), std::string::npos);
  EXPECT_NE(logged.find("Error TOOLKIT/4  Control a&lt;b&gt;&amp; of window w is already "
                        "defined: _DEFINELABEL</p><BR>"),
            std::string::npos)
      << logged;
  ASSERT_EQ(hl::messages().size(), 1u);
  EXPECT_EQ(hl::messages()[0].kind, tk::MessageKind::Stop);
  EXPECT_EQ(hl::messages()[0].title, "Runtime Error");
  // Compares the beginning alone, so the box may carry further text after the message.
  EXPECT_EQ(hl::messages()[0].text.substr(0, message.size()), message);
  for (const Value& slot : tk::registry()) {
    EXPECT_NE(slot[tk::kSlotKind], Value("HOTKEY"));
    EXPECT_NE(slot[tk::kSlotKind], Value("FONT"));
  }
  EXPECT_TRUE(hl::window("w")->hotkeys.empty());
  fs::remove(log);
}

TEST_F(ToolkitTest, PathsAndInit) {
  // The directory ends at the last '/'; a backslash is an ordinary character of a name here.
  const struct {
    const char *path, *dir;
  } paths[] = {
      {"/opt/Pump/bin/pumpstation", "/opt/Pump/bin"},
      {"/opt/Pump\\Station/pump\\1", "/opt/Pump\\Station"},
      {"/opt/Pump/a\\b", "/opt/Pump"},
      {"C:\\Apps\\Pump\\pump.exe", "C:"},  // no separator: the first two characters
      {"C:pump.exe", "C:"},
      {"/pump", ""},
  };
  for (const auto& c : paths) EXPECT_EQ(tk::CFILEPATH(Value(c.path)).text_or_empty(), c.dir);
  std::string exe = tk::GETEXEFILENAME().text_or_empty();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe[0], '/');
  // Ties the test to the name of the test program; renaming that means changing this too.
  EXPECT_NE(exe.find("app_tests"), std::string::npos);

  // Switched off beforehand, so that finding it on afterwards proves INIT did it.
  errors_state().log_on = false;
  evaluate("INIT()");
  // INIT switches the error log on and places it beside the executable, as the toolkit names it.
  EXPECT_TRUE(errors_state().log_on);
  EXPECT_EQ(errors_state().log_path, tk::CFILEPATH(Value(exe)).text() + "/ErrorLog.htm");

  hl::on_exit([](int code) { throw ExitCalled{code}; });
  EXPECT_THROW(evaluate("EXITPROCESS()"), ExitCalled);
}

// INIT starts the backend chosen at start; one that cannot start ends the process with one line
// and exit code 1, and one that starts becomes the backend.
TEST_F(ToolkitTest, InitStartsTheChosenBackendOrEndsWithOneLine) {
  // The factory reports failure by returning null and putting the reason into its argument, which
  // ends up in the line printed to stderr.
  tk::use_at_init([](std::string& why) -> std::unique_ptr<tk::Backend> {
    why = "could not connect to display";
    return nullptr;
  });
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(
      try { tk::INIT(); } catch (const ExitCalled& e) {
        // The exit code is checked here and the exception thrown on, because the surrounding check
        // sees just its type.
        EXPECT_EQ(e.code, 1);
        throw;
      },
      ExitCalled);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The window toolkit cannot start: could not connect to display\n");

  // Keeps the address before ownership passes to the toolkit, so the test can tell that this very
  // object became the backend.
  tk::Backend* made = nullptr;
  tk::use_at_init([&made](std::string&) {
    std::unique_ptr<tk::Backend> b = tk::make_headless_backend();
    made = b.get();
    return b;
  });
  tk::INIT();
  EXPECT_EQ(&tk::backend(), made);
}

// A four-digit year widens the item from 70 to 84 when it stands at the start or end of the
// format, in either case of letters. In the middle, as in "dd.yyyy.mm", it does not, and an empty
// format gets 70.
TEST_F(ToolkitTest, DateItemWidthFollowsTheDateFormat) {
  EXPECT_EQ(tk::date_item_width("mm/dd/yy"), 70);
  EXPECT_EQ(tk::date_item_width("MM/DD/YYYY"), 84);
  EXPECT_EQ(tk::date_item_width("yyyy.mm.dd"), 84);
  EXPECT_EQ(tk::date_item_width("dd.yyyy.mm"), 70);
  EXPECT_EQ(tk::date_item_width(""), 70);
}

TEST_F(ToolkitTest, ProgressRunsTheWorkAndCanBeCancelled) {
  // Reports tenths and stops as soon as a report returns false, which is how a cancel reaches the
  // work.
  auto work = [](tk::Progress& p) {
    for (int i = 1; i <= 10; ++i)
      if (!p.report(i / 10.0)) return false;
    return true;
  };
  EXPECT_TRUE(tk::with_progress("run", work));
  // Set after the first run, which therefore reaches 1.0. In the second, step 5 reports 5 / 10.0 =
  // 0.5, is told to stop, and the run returns false with 0.5 as its last fraction.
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
