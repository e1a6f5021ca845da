#include "app/main_window.h"

#include <utility>

#include "app/cost_model.h"
#include "app/registration.h"
#include "app/session.h"
#include "app/toolkit/toolkit.h"
#include "base/number_text.h"
#include "base/procedures.h"
#include "base/process.h"
#include "platform/clock.h"

namespace kv::app {

namespace {

using tk::ACTIVATEWINDOW;
using tk::BEGINMESSAGEBAR;
using tk::DEFINECOMBO;
using tk::DEFINEEDITBOX;
using tk::DEFINELABEL;
using tk::DEFINELISTBOX;
using tk::DEFINEOWNERBUTTON;
using tk::DEFINETEXTBOX;

const Value kNil;
const Value kArial("Arial");
// Each call builds a new list, so no two controls are handed the same one.
Value white() { return Value::list_of({Value(255), Value(255), Value(255)}); }
Value black() { return Value::list_of({Value(0), Value(0), Value(0)}); }

void label(int line, const char* name, int col, int row, const char* caption, int width,
           int height) {
  set_line(line);
  DEFINELABEL(Value(name), kNil, Value(col), Value(row), Value(caption), Value(width),
              Value(height), kArial, Value(9), white(), black());
}

// The true after the font size makes the box numeric; text_box passes false in that place.
void numeric_box(int line, const char* name, int col, int row) {
  set_line(line);
  DEFINETEXTBOX(Value(name), kNil, Value(col), Value(row), Value(119), Value(26), Value(""), kArial,
                Value(9), Value(true), Value(255), white(), black());
}

void text_box(int line, const char* name, int col, int row, int width, int height) {
  set_line(line);
  DEFINETEXTBOX(Value(name), kNil, Value(col), Value(row), Value(width), Value(height), Value(""),
                kArial, Value(9), Value(false), Value(255), white(), black());
}

// The action is text that is run on a click, so it must name a registered procedure, as MYOPTIBTN
// for btn2.
void button(int line, const char* name, int col, int row, const char* caption, const char* action) {
  set_line(line);
  DEFINEOWNERBUTTON(Value(name), kNil, Value(col), Value(row), Value(caption), Value(action),
                    Value(130), Value(30), kArial, Value(10), Value(""));
}

// Read once, while the window is being defined; the status bar item keeps the text it is given
// then.
std::string today() {
  platform::LocalTime t = platform::local_now();
  return date_text(Date::from_ymd(t.year, t.month, t.day));
}

// What a daily user looks for beside File, Exit: the chart of the last run and the About box.
void define_more_menus() {
  if (!tk::defining_menu()) return;  // the menu's own error has been reported
  tk::DEFINEMENUPOPUP(Value("View"));
  tk::DEFINEMENUITEM(Value("Cost Chart"), Value("COSTCHART"));
  tk::ENDMENUPOPUP();
  tk::DEFINEMENUPOPUP(Value("Help"));
  tk::DEFINEMENUITEM(Value("About"), Value("ABOUT"));
  tk::ENDMENUPOPUP();
}

void define_window() {
  set_line(61);
  tk::DEFINEWINDOW(Value("win1"), Value("Optimization of total cost for velkarin pump station"),
                   Value(0), Value(0), Value(768), Value(477), Value(true), Value(true),
                   Value(true), Value(true), white(), Value("sun.ico"));
  label(69, "lbl5", 30, 20, "Working Pumps Range From", 170, 30);
  numeric_box(76, "text5", 210, 20);
  label(83, "lbl1", 180, 50, "To", 20, 30);
  label(90, "lbl2", 40, 80, "Working Hours Range From", 160, 30);
  label(97, "lbl3", 180, 110, "To", 20, 30);
  numeric_box(104, "text1", 210, 50);
  numeric_box(111, "text2", 210, 80);
  numeric_box(118, "text3", 210, 110);
  button(124, "btn1", 360, 20, "Clear History", "CLEARHIS");
  set_line(130);
  DEFINEEDITBOX(Value("edit1"), kNil, Value(10), Value(180), Value(320), Value(130), Value(""),
                kArial, Value(9), white(), black());
  text_box(136, "text4", 160, 330, 170, 30);
  button(142, "btn2", 10, 330, "Minimum Cost", "MYOPTIBTN");
  label(149, "lbl6", 160, 145, "Mode", 40, 30);
  set_line(155);
  DEFINECOMBO(
      Value("combo1"), kNil, Value(209), Value(145), Value(120),
      Value::list_of({Value("Design Mode"), Value("Max. Discharge"), Value("Max. Efficiency")}),
      Value(0), kArial, Value(9), Value(150), white(), black());
  text_box(161, "text6", 480, 330, 270, 30);
  label(168, "lbl7", 359, 330, "Min. Cost (Absolute)", 120, 20);
  set_line(174);
  DEFINELISTBOX(Value("list1"), kNil, Value(360), Value(55), Value(390), Value(255),
                Value::new_list(), Value(0), kArial, Value(9), white(), black());

  set_line(175);
  tk::DEFINEMAINMENU(kNil);
  set_line(176);
  tk::DEFINEMENUPOPUP(Value("File"));
  // Only into a menu that is being defined: where the menu failed, its error is reported.
  if (tk::defining_menu())
    tk::DEFINEMENUITEM(Value("Save Results\u2026"), Value("SAVERESULTS"), Value("Ctrl+S"));
  set_line(177);
  tk::DEFINEMENUITEM(Value("Exit"), Value("DOMETHOD('win1', 'release')"), Value("Ctrl+Q"));
  set_line(178);
  tk::ENDMENUPOPUP();
  set_line(179);
  tk::ENDMENUPOPUP();  // finds no open popup: no effect
  define_more_menus();
  set_line(180);
  tk::ENDMENU();

  set_line(181);
  BEGINMESSAGEBAR(Value("StatusBar"), kNil, kArial, Value(9));
  set_line(183);
  tk::DEFINEITEMMESSAGE(Value(today()), Value(tk::date_item_width(tk::kDateFormat)), kNil,
                        Value(""));
  set_line(185);
  tk::SETSTATUSCLOCK(kNil, kNil, kNil, Value(false));
  set_line(187);
  tk::SETSTATUSKEYBRD(kNil, kNil, kNil);
  set_line(189);
  tk::ENDMESSAGEBAR();
  set_line(191);
  tk::ENDWINDOW();
}

// The boxes that no label names get a name that says what they hold, for screen readers; the
// labelled ones take their label's text.
void name_unlabelled_controls() {
  const std::pair<const char*, const char*> names[] = {
      {"edit1", "Cost of every combination"},
      {"text4", "Minimum cost of the last run"},
      {"list1", "History of minimum costs"},
  };
  // Only where the definition made them: a failed definition has been reported already.
  for (const auto& [control, name] : names)
    if (tk::find_control("win1", control))
      tk::SETPROPERTY(Value("win1"), Value(control), Value("AccessibleName"), Value(name));
  // The two boxes labelled "To" are told apart by what they end.
  const std::pair<const char*, const char*> ends[] = {
      {"text1", "Working Pumps Range, last value"},
      {"text3", "Working Hours Range, last value"},
  };
  // These two keep their label's text as the name, so the difference goes into the description.
  for (const auto& [control, text] : ends)
    if (tk::find_control("win1", control))
      tk::SETPROPERTY(Value("win1"), Value(control), Value("AccessibleDescription"), Value(text));
}

// Enter runs the calculation from the range boxes, and the mode shows the pump counts each
// mode allows before the user presses anything.
void set_keyboard_and_hints() {
  if (tk::find_control("win1", "btn2"))
    tk::SETPROPERTY(Value("win1"), Value("btn2"), Value("Default"), Value(true));
  std::string hint = "Pumps each mode allows:";
  for (int n = 1; const CostMode* m = cost_mode(n); ++n) {
    const std::string_view label = m->label.substr(0, m->label.find(" :"));
    // Appended piece by piece: GCC 12 misreads "\n" + std::string under -O3 (-Werror=restrict).
    hint += '\n';
    hint += label;
    hint += ": ";
    hint += integer_text(m->min_pumps);
    hint += " to ";
    hint += integer_text(m->max_pumps);
  }
  for (const char* control : {"combo1", "lbl6"})
    if (tk::find_control("win1", control))
      tk::SETPROPERTY(Value("win1"), Value(control), Value("ToolTip"), Value(hint));
  if (tk::find_control("win1", "combo1"))
    tk::SETPROPERTY(Value("win1"), Value("combo1"), Value("AccessibleDescription"), Value(hint));
}

}  // namespace

void RPEPPI1() {
  // Called through its procedure, RPEPPI1 is on the stack already; called from C++ it puts
  // itself there, so that the lines below are reported against it.
  const Frame* top = process().stack.at(1);
  std::unique_ptr<ActiveProc> own;
  if (!top || top->name != "RPEPPI1") own = std::make_unique<ActiveProc>("RPEPPI1");

  define_window();
  set_line(193);
  tk::DOMETHOD(Value("win1"), Value("Center"), kNil, kNil);
  set_line(194);
  tk::SETPROPERTY(Value("win1"), Value("text4"), Value("Enabled"), Value(false));
  set_line(195);
  tk::SETPROPERTY(Value("win1"), Value("combo1"), Value("Value"), Value(1));
  set_line(196);
  tk::SETPROPERTY(Value("win1"), Value("text6"), Value("Enabled"), Value(false));
  name_unlabelled_controls();
  set_keyboard_and_hints();

  Publics& pub = process().publics;
  set_line(197);
  pub.declare("AMCFIRST");
  pub.declare("AMCVALUE");
  pub.declare("AMCSTR");
  set_line(198);
  pub.set("AMCFIRST", Value(true));
  set_line(199);
  pub.set("AMCVALUE", Value(0));
  set_line(200);
  pub.set("AMCSTR", Value(""));
  restore_session();

  set_line(201);
  ACTIVATEWINDOW(Value::list_of({Value("win1")}), Value(false));
}

// Must stay registered although empty, since MAIN binds the Mycalc resistance to it.
void RPEPPI2() {}

namespace {
const BuiltinProc kProcs[] = {
    {"RPEPPI1", wrap<RPEPPI1>()},
    {"RPEPPI2", wrap<RPEPPI2>()},
};
}  // namespace

ProcTable main_window_procs() { return kProcs; }

}  // namespace kv::app
