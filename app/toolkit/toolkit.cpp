/*
 * Keeps the model of windows, controls, menus and status bars that code texts build by calling
 * procedures, and passes changes on to whichever backend shows them. A definition call checks its
 * arguments, adds to the window held in `State::defining` and records handles in the registry;
 * ENDWINDOW closes that window and hands it to the backend, and ACTIVATEWINDOW shows it. Property
 * and method calls look the window and control up by name, change the model first and then notify
 * the backend, which reads the new state from the model. Errors go through toolkit_error, after
 * which the call gives up or carries on with a corrected value. Releasing the main window runs the
 * hooks, frees the hot keys and fonts, closes the data areas and ends the process.
 */
#include "app/toolkit/toolkit.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "app/registration.h"
#include "app/toolkit/numeric_text.h"
#include "app/toolkit/registry.h"
#include "app/toolkit/state.h"
#include "base/error.h"
#include "base/evaluator.h"
#include "base/number_text.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "errors/error_handler.h"
#include "errors/user_interface.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process_exit.h"

namespace kv::tk {

namespace {

// Subcodes of the toolkit's errors.
enum : int {
  // toolkit_error puts these numbers in the record's subcode, so renumbering one changes what an
  // error handler sees.
  kErrNotDefining = 1,
  kErrSecondMain = 2,
  kErrWindowTwice = 3,
  kErrControlTwice = 4,
  kErrNoWindow = 5,
  kErrNoControl = 6,
  kErrProperty = 7,
  kErrMethod = 8,
  kErrKind = 9,
  kErrRange = 10,
};

// Positions and sizes beyond the widgets' own limit would overflow their arithmetic.
constexpr int kMaxCoordinate = 16777215;

// Both ends of the range count as inside: 16777215 passes and 16777216 fails. DEFINEWINDOW refuses
// the window on false, while set_geometry reports the error and clamps.
bool coordinates_ok(std::initializer_list<int> values) {
  for (int v : values)
    if (v < -kMaxCoordinate || v > kMaxCoordinate) return false;
  return true;
}
int clamp_coordinate(int v) { return std::clamp(v, -kMaxCoordinate, kMaxCoordinate); }

// Nil becomes empty text, so an omitted argument reads as "not given" wherever a caller tests for
// empty. A number is written with its own count of decimals.
std::string text_of(const Value& v) {
  if (v.is_text()) return v.text();
  if (v.is_number()) return number_plain(v.num(), v.decimals());
  if (v.is_nil()) return {};
  return display_text(v);
}

// Saturates: a number beyond an int must not wrap round to a small, valid one.
int int_of(const Value& v, int fallback) {
  // An omitted or non-numeric argument ends here, which is how the definition calls get their
  // default sizes and positions.
  if (!v.is_number()) return fallback;
  // For example 4294967396 becomes 2147483647, which coordinates_ok then refuses; cut down to 32
  // bits it would have passed as 100.
  return static_cast<int>(std::clamp<int64_t>(v.int_or(fallback), INT_MIN, INT_MAX));
}

// Only a logical value counts: a number such as 1 gives the fallback, just as an omitted argument
// does.
bool flag_of(const Value& v, bool fallback) { return v.is_logical() ? v.logical() : fallback; }

// A Value that holds a list is indexed from 1, unlike a List, which is indexed from 0. A component
// that is no number takes the fallback's component, so {255, nil, 0} keeps the fallback's green.
Rgb colour_of(const Value& v, Rgb fallback) {
  if (!v.is_list() || v.size() < 3) return fallback;
  return Rgb{int_of(v[1], fallback.r), int_of(v[2], fallback.g), int_of(v[3], fallback.b)};
}

// Anything but a list gives no items, so an omitted argument defines an empty combo or list box.
std::vector<std::string> items_of(const Value& v) {
  std::vector<std::string> out;
  if (v.is_list())
    for (const Value& item : *v.list()) out.push_back(text_of(item));
  return out;
}

// The window a definition call adds to: the named one, or the one being defined. It must be
// the window being defined.
Window* defining_window(const Value& parent, const std::string& what, const char* op) {
  // A null result means that the error has been reported, so callers just return. A named parent
  // that exists but is not the one being defined gets a different subcode from one that does not
  // exist.
  State& s = state();
  std::string name = trim(text_of(parent));
  if (!name.empty()) {
    Window* w = find_window(name);
    if (!w) {
      toolkit_error(kErrNoWindow, "Window " + name + " is not defined", op);
      return nullptr;
    }
    if (w != s.defining) {
      toolkit_error(kErrNotDefining,
                    "Window " + w->name + " is not being defined: " + what + " cannot be added",
                    op);
      return nullptr;
    }
    return w;
  }
  if (!s.defining) toolkit_error(kErrNotDefining, "No window is being defined for " + what, op);
  return s.defining;
}

// Checks the parent, the name and duplicates before it takes a handle or a slot, so a refused
// control leaves no trace in the registry. The caller fills in the rest of the returned control,
// and gets null once the error is reported.
Control* new_control(const char* op, const Value& name, const Value& parent, ControlKind kind) {
  std::string cname = trim(text_of(name));
  Window* w = defining_window(parent, "control " + cname, op);
  if (!w) return nullptr;
  if (cname.empty()) {
    toolkit_error(kErrNoControl, "A control of window " + w->name + " needs a name", op);
    return nullptr;
  }
  if (w->find(cname)) {
    toolkit_error(kErrControlTwice,
                  "Control " + cname + " of window " + w->name + " is already defined", op);
    return nullptr;
  }
  State& s = state();
  auto c = std::make_unique<Control>();
  c->name = cname;
  c->kind = kind;
  c->window = w;
  c->handle = s.next_handle++;
  add_slot("CONTROL", c->handle, w->name, Value(c->name));
  // The raw pointer is taken before the move empties `c`. It stays good as more controls are
  // added, because the vector moves its unique_ptrs and not the controls themselves.
  Control* out = c.get();
  w->controls.push_back(std::move(c));
  return out;
}

// The control is already in its window when this runs, so an out-of-range value cannot undo the
// definition.
void set_geometry(Control& c, const Value& col, const Value& row, const Value& width,
                  const Value& height, int default_width, int default_height, const char* op) {
  c.col = int_of(col, 0);
  c.row = int_of(row, 0);
  c.width = int_of(width, default_width);
  c.height = int_of(height, default_height);
  if (coordinates_ok({c.col, c.row, c.width, c.height})) return;
  toolkit_error(kErrRange, "Position or size of control " + c.name + " is out of range", op);
  // If the error call comes back, the control stays with usable numbers: a width of 20000000
  // becomes 16777215.
  for (int* v : {&c.col, &c.row, &c.width, &c.height}) *v = clamp_coordinate(*v);
}

// An empty font name keeps the font the control was created with. The slot is filed under the
// window's name, by which release_window finds the fonts to free.
void set_font(Window& w, Control& c, const Value& font, const Value& size) {
  std::string f = trim(text_of(font));
  if (!f.empty()) c.font = f;
  c.font_size = int_of(size, 9);
  c.font_slot = add_slot("FONT", state().next_handle++, w.name, Value(c.name));
}

// The window and control named, or null after reporting the error.
Window* window_or_error(const Value& w, const char* op) {
  std::string name = trim(text_of(w));
  Window* win = find_window(name);
  if (!win) toolkit_error(kErrNoWindow, "Window " + name + " is not defined", op);
  return win;
}

Control* control_or_error(Window& w, const Value& c, const char* op) {
  std::string name = trim(text_of(c));
  Control* ctl = w.find(name);
  if (!ctl)
    toolkit_error(kErrNoControl, "Control " + name + " of window " + w.name + " is not defined",
                  op);
  return ctl;
}

// These kinds keep `items` and `selected`, a position from 1 with 0 for none.
bool has_items(const Control& c) {
  return c.kind == ControlKind::Combo || c.kind == ControlKind::ListBox;
}
bool has_text(const Control& c) {
  return c.kind == ControlKind::TextBox || c.kind == ControlKind::EditBox;
}

// The backend gets the whole control and not what changed in it, so the model must hold its final
// state before this call.
void changed(Control& c) { state().backend->control_changed(*c.window, c); }

// The name of an entry of the property tables below.
template <typename F>
std::string_view entry_name(const std::pair<std::string_view, F>& e) {
  return e.first;
}
// Lets find_entry search both kinds of table. For a pair the overload above is the more
// specialised and is chosen; ControlGetter comes here for its `name` member.
template <typename E>
std::string_view entry_name(const E& e) {
  return e.name;
}

void message(MessageKind kind, const Value& text, const Value& title) {
  state().backend->message_box(kind, text_of(text), text_of(title));
}

std::string time_text(bool ampm) {
  platform::LocalTime t = platform::local_now();
  char buf[16];
  if (ampm) {
    // The 12-hour clock has no hour 0: 0 gives 12 (AM), 12 gives 12 (PM) and 13 gives 1 (PM).
    int h = t.hour % 12 == 0 ? 12 : t.hour % 12;
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d %s", h, t.minute, t.second,
                  t.hour < 12 ? "AM" : "PM");
  } else {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  }
  return buf;
}

}  // namespace

State& state() {
  State& s = process().layers.get<State>(Layer::Toolkit);
  // Filled in on every call that finds none, so the code here can use the backend without testing
  // for null.
  if (!s.backend) s.backend = make_headless_backend();
  return s;
}

void use_headless() {
  State& s = state();
  // A headless backend already in use is kept, not replaced by a fresh one.
  if (std::string_view(s.backend->name()) != "headless") s.backend = make_headless_backend();
}

// The old backend is destroyed by the assignment, and the new one is not told here about windows
// already defined, so this belongs before the first ENDWINDOW. After a null `b` the next call of
// state() puts a headless backend in.
void use_backend(std::unique_ptr<Backend> b) { state().backend = std::move(b); }

// Only stores the start function; INIT takes it out and runs it.
void use_at_init(BackendStart start) { state().start = std::move(start); }

void report_cannot_start(const std::string& why) {
  // Qt names the display it tried, which is empty where none is set.
  const bool unnamed = !why.empty() && why.back() == ' ';
  // The text ends in a space when the display's name was empty; the space is cut and the reason
  // added in its place. The string made by substr lives until the whole call is done, so its
  // c_str() is good while fprintf reads it.
  std::fprintf(stderr,
               "The window toolkit cannot start: %s%s. Without a display, run it inside a "
               "virtual one: xvfb-run -a %s (or scripts/run.sh in the source tree).\n",
               unnamed ? why.substr(0, why.size() - 1).c_str() : why.c_str(),
               unnamed ? " (no display is set)" : "", platform::executable_path().c_str());
  // INIT ends the process right after this, so the line is pushed out first.
  std::fflush(stderr);
}

Backend& backend() { return *state().backend; }

// The label serves as the title too.
bool with_progress(const std::string& label, const std::function<bool(Progress&)>& work) {
  return state().backend->with_progress(label, label, work);
}

bool with_progress(const std::string& title, const std::string& label,
                   const std::function<bool(Progress&)>& work) {
  return state().backend->with_progress(title, label, work);
}

std::string choose_save_file(std::string_view window, const std::string& title,
                             const std::string& suggested, const std::vector<std::string>& filters,
                             int& filter) {
  // An unknown window is reported and gives an empty path, with `filter` left as it was.
  Window* w = window_or_error(Value(std::string(window)), "choose_save_file");
  if (!w) return {};
  return state().backend->choose_save_file(*w, title, suggested, filters, filter);
}

void show_chart(std::string_view window, const Chart& chart) {
  if (Window* w = window_or_error(Value(std::string(window)), "show_chart"))
    state().backend->show_chart(*w, chart);
}

std::unique_ptr<SettingsStore> open_settings(const std::string& application) {
  return state().backend->open_settings(application);
}

// Hooks run in the order they were added, while the main window still counts as unreleased.
void before_main_release(std::function<void()> hook) {
  state().before_release.push_back(std::move(hook));
}

// Does the slow part of setting a large text ahead of time, under a progress display;
// show_prepared then puts it in the box. False means an error, a failure in the backend or a
// Cancel, and the box keeps its old text.
bool prepare_text(std::string_view window, std::string_view control, std::string text,
                  Progress& progress, double from, double to, PreparedText& out) {
  static constexpr const char* op = "SETPROPERTY";
  Window* win = window_or_error(Value(std::string(window)), op);
  if (!win) return false;
  Control* ctl = control_or_error(*win, Value(std::string(control)), op);
  if (!ctl) return false;
  if (ctl->kind != ControlKind::EditBox) {
    toolkit_error(kErrProperty, "Control " + ctl->name + " is no edit box", op);
    return false;
  }
  // Set before the backend starts, because PreparedText::clear needs the control to have the
  // backend forget what it prepared when the work is broken off.
  out.control = ctl;
  out.text = std::move(text);
  const bool done = state().backend->prepare_text(*win, *ctl, out.text, [&](double share) {
    // Maps the backend's share onto the caller's part of the bar: with `from` 0.5 and `to` 0.9, a
    // share of 0.5 reports 0.7. The result of report goes back to the backend, which is how a
    // Cancel reaches it.
    return progress.report(from + (to - from) * share);
  });
  // The last report comes after all the work, so that a Cancel up to here is seen.
  if (!done || !progress.report(to)) {
    out.clear();
    return false;
  }
  return true;
}

// A prepared text that was not shown is dropped from the backend as well, so leaving early needs
// no clean-up by the caller.
PreparedText::~PreparedText() { clear(); }

// Reads the control's window, so the control must still exist here. It can be called again: the
// control is null after the first time.
void PreparedText::clear() {
  if (control && control->window) state().backend->forget_prepared(*control->window, *control);
  control = nullptr;
  // The swap gives the buffer's memory back at once; std::string::clear would usually keep it,
  // which matters for a text of this size.
  std::string().swap(text);
}

// Does nothing when no text was prepared, or when it was cleared or shown before.
void show_prepared(PreparedText& prepared) {
  Control* ctl = prepared.control;
  if (!ctl) return;
  // The prepared buffer itself becomes the box's text: no copy, and the backend knows it.
  std::string().swap(ctl->text);
  ctl->text = std::move(prepared.text);
  // ToolkitWindow::push reloads an edit box only when this number differs from the one it last
  // saw, so it must change before the backend is told.
  ++ctl->text_revision;
  prepared.control = nullptr;  // shown: nothing to forget
  changed(*ctl);
}

// Names match without regard to case or surrounding blanks. A released window stays in the list,
// so it is still found and its name stays taken.
Window* find_window(std::string_view name) {
  for (auto& w : state().windows)
    if (iequals(w->name, trim_view(name))) return w.get();
  return nullptr;
}

// Reports nothing when either name is unknown, unlike window_or_error and control_or_error.
Control* find_control(std::string_view window, std::string_view control) {
  Window* w = find_window(window);
  return w ? w->find(trim_view(control)) : nullptr;
}

// Filters first and cuts afterwards, so characters that the numeric filter removes do not use up
// the limit. The Qt window applies the same function to what the user types, also to just the part
// before the caret, so it must not depend on anything but the control and the text.
std::string apply_text_rules(const Control& c, std::string_view text) {
  std::string out = c.numeric ? filter_numeric(text) : std::string(text);
  if (c.kind != ControlKind::TextBox || c.max_length <= 0) return out;
  // The limit counts characters: cut before the first byte of the one past it, never inside
  // a character's UTF-8 form.
  size_t chars = 0;
  // A byte of the form 10xxxxxx continues a character and is not counted. With a limit of 2, "aéb"
  // (4 bytes) counts a and é, meets b as the third character at byte 3, and is cut to the 3 bytes
  // of "aé".
  for (size_t i = 0; i < out.size(); ++i)
    if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 &&
        ++chars > static_cast<size_t>(c.max_length)) {
      out.resize(i);
      break;
    }
  return out;
}

std::string clock_text(const StatusItem& item) { return time_text(item.ampm); }

// Runs what a button, menu item or hot key holds: a code block, an expression or the bare name of
// a procedure. Nil and other values do nothing, so a control without an action can be clicked.
void run_action(const Value& action) {
  if (action.is_block()) {
    eval_block(action);
    return;
  }
  if (!action.is_text()) return;
  // The parenthesis decides: "Calc(1)" is evaluated as an expression, "Calc" is called as a
  // procedure.
  std::string a = trim(action.text());
  if (a.empty()) return;
  if (a.find('(') != std::string::npos)
    evaluate(a);
  else
    call(a);
}

// The window's model is kept and only marked, so pointers to it stay good. A second call returns
// at once.
void release_window(Window& w) {
  State& s = state();
  if (w.released) return;
  if (w.main)
    // A hook may add none, but must not see itself run twice: take the list first.
    for (const auto& hook : std::exchange(s.before_release, {})) hook();
  // Marked before the backend is told, so that a call coming back here from the backend stops at
  // the first test. ToolkitWindow::closeEvent also reads this flag to decide whether the widget
  // may close.
  w.released = true;
  w.active = false;
  s.backend->window_released(w);
  if (w.main) {
    // Frees the registry's slots for all windows; the loop below then empties the windows' own
    // lists, which the registry does not touch.
    free_hotkeys_and_fonts();
    for (auto& other : s.windows)
      if (!other->hotkeys.empty()) {
        // Emptied before the backend is told, since it takes the keys from this list. A window
        // still being defined has not been announced to the backend and is not reported.
        other->hotkeys.clear();
        if (other->defined) s.backend->hotkeys_changed(*other);
      }
    // Must come before the process ends, as nothing after end_process runs unless an exit hook is
    // set.
    process().areas.close_all();
    end_process(0);
    // Reached when an exit hook lets end_process return; the clean-up below is for windows other
    // than the main one.
    return;
  }
  List& r = registry();
  // Freeing while walking is fine because a freed slot keeps its place and the list does not
  // shrink. Index 0 here is position 1 for free_slot.
  for (size_t i = 0; i < r.size(); ++i) {
    const Value& slot = r[i];
    // The list is a public variable that code texts can change, so the shape of a slot is tested
    // before its fields are read.
    if (!slot.is_list() || slot.size() < kSlotId) continue;
    const std::string& kind = slot[kSlotKind].text_or_empty();
    if ((kind == "HOTKEY" || kind == "FONT") && iequals(slot[kSlotParent].text_or_empty(), w.name))
      free_slot(i + 1);
  }
  // The backend gets no hotkeys_changed here, having been told above that the window is released.
  w.hotkeys.clear();
}

// With an exit hook this returns to its caller, so code after a call must cope with still running.
void end_process(int code) {
  State& s = state();
  if (s.exit_hook) {
    s.exit_hook(code);
    return;
  }
  platform::exit_process(code);
}

void set_exit_hook(std::function<void(int)> hook) { state().exit_hook = std::move(hook); }

// All toolkit errors share one general code and subsystem; the subcode tells them apart, and `op`
// names the procedure as code texts call it.
void toolkit_error(int subcode, const std::string& text, const std::string& op) {
  ErrorRecord e;
  e.gencode = kGenArg;
  e.subsystem = Value("TOOLKIT");
  e.subcode = Value(subcode);
  e.description = Value(text);
  e.operation = op;
  raise(e);
}

int date_item_width(std::string_view date_format) {
  std::string f;
  for (char c : date_format) f += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // Counts only at the start or the end: "dd/mm/yyyy" and "yyyy-mm-dd" give 84, "dd/mm/yy" gives
  // 70. The length test comes first because size() - 4 would wrap round for a shorter text.
  bool yyyy =
      (f.size() >= 4 && (f.compare(0, 4, "yyyy") == 0 || f.compare(f.size() - 4, 4, "yyyy") == 0));
  return yyyy ? 84 : 70;
}

// --- Definition calls ----------------------------------------------------------------------

void DEFINEWINDOW(const Value& name, const Value& title, const Value& col, const Value& row,
                  const Value& width, const Value& height, const Value& main,
                  const Value& nominimize, const Value& nomaximize, const Value& nosize,
                  const Value& bgcolor, const Value& icon) {
  // Everything is checked before anything is created, so a refused call changes neither the window
  // list nor the registry. On success the window stays open for definitions until ENDWINDOW, and
  // no other can begin before that.
  static constexpr const char* op = "_DEFINEWINDOW";
  State& s = state();
  std::string wname = trim(text_of(name));
  if (s.defining) {
    toolkit_error(
        kErrNotDefining,
        "Window " + s.defining->name + " is still being defined: window " + wname + " cannot begin",
        op);
    return;
  }
  if (wname.empty()) {
    toolkit_error(kErrNoWindow, "A window needs a name", op);
    return;
  }
  if (find_window(wname)) {
    toolkit_error(kErrWindowTwice, "Window " + wname + " is already defined", op);
    return;
  }
  const int wcol = int_of(col, 0), wrow = int_of(row, 0);
  const int wwidth = int_of(width, 640), wheight = int_of(height, 480);
  if (!coordinates_ok({wcol, wrow, wwidth, wheight})) {
    toolkit_error(kErrRange, "Position or size of window " + wname + " is out of range", op);
    return;
  }
  bool is_main = flag_of(main, false);
  // A main window that was released still counts, since it stays in the list.
  if (is_main)
    for (auto& w : s.windows)
      if (w->main) {
        toolkit_error(
            kErrSecondMain,
            "Window " + wname + " cannot be a main window: " + w->name + " is the main window", op);
        return;
      }
  auto w = std::make_unique<Window>();
  w->name = wname;
  w->title = text_of(title);
  w->col = wcol;
  w->row = wrow;
  w->width = wwidth;
  w->height = wheight;
  w->main = is_main;
  // The arguments say what to leave out, so an omitted one gives a window that has the box or can
  // be sized.
  w->minimize_box = !flag_of(nominimize, false);
  w->maximize_box = !flag_of(nomaximize, false);
  w->sizable = !flag_of(nosize, false);
  w->background = colour_of(bgcolor, Rgb{255, 255, 255});
  w->icon = text_of(icon);
  w->handle = s.next_handle++;
  // A window has no parent, hence the empty name.
  add_slot("WINDOW", w->handle, "", Value(w->name));
  // Points at the window itself, which stays put when the unique_ptr moves into the list below.
  s.defining = w.get();
  s.in_menu = false;
  s.in_statusbar = false;
  s.open_popups.clear();
  s.windows.push_back(std::move(w));
}

void DEFINELABEL(const Value& name, const Value& parent, const Value& col, const Value& row,
                 const Value& caption, const Value& width, const Value& height, const Value& font,
                 const Value& size, const Value& bgcolor, const Value& fgcolor) {
  Control* c = new_control("_DEFINELABEL", name, parent, ControlKind::Label);
  if (!c) return;
  set_geometry(*c, col, row, width, height, 120, 24, "_DEFINELABEL");
  c->caption = text_of(caption);
  c->background = colour_of(bgcolor, c->background);
  c->foreground = colour_of(fgcolor, c->foreground);
  // new_control succeeded, so the window being defined is the control's own; the other definition
  // calls rely on this too.
  set_font(*state().defining, *c, font, size);
}

void DEFINETEXTBOX(const Value& name, const Value& parent, const Value& col, const Value& row,
                   const Value& width, const Value& height, const Value& value, const Value& font,
                   const Value& size, const Value& numeric, const Value& maxlength,
                   const Value& bgcolor, const Value& fgcolor) {
  Control* c = new_control("_DEFINETEXTBOX", name, parent, ControlKind::TextBox);
  if (!c) return;
  set_geometry(*c, col, row, width, height, 120, 24, "_DEFINETEXTBOX");
  c->numeric = flag_of(numeric, false);
  // A maximum of 0 or less means no limit, both in apply_text_rules and in the Qt box.
  c->max_length = int_of(maxlength, 255);
  c->background = colour_of(bgcolor, c->background);
  c->foreground = colour_of(fgcolor, c->foreground);
  // Must follow the two settings above, which apply_text_rules reads. Trailing blanks go first, so
  // padding does not count towards the limit.
  c->text = apply_text_rules(*c, rtrim(text_of(value)));
  set_font(*state().defining, *c, font, size);
}

void DEFINEOWNERBUTTON(const Value& name, const Value& parent, const Value& col, const Value& row,
                       const Value& caption, const Value& action, const Value& width,
                       const Value& height, const Value& font, const Value& size,
                       const Value& tooltip) {
  Control* c = new_control("_DEFINEOWNERBUTTON", name, parent, ControlKind::OwnerButton);
  if (!c) return;
  set_geometry(*c, col, row, width, height, 100, 28, "_DEFINEOWNERBUTTON");
  c->caption = text_of(caption);
  c->action = action;
  c->tooltip = text_of(tooltip);
  // Tells the Qt window's colouring to leave this control alone.
  c->own_colours = true;
  set_font(*state().defining, *c, font, size);
}

void DEFINEEDITBOX(const Value& name, const Value& parent, const Value& col, const Value& row,
                   const Value& width, const Value& height, const Value& value, const Value& font,
                   const Value& size, const Value& bgcolor, const Value& fgcolor) {
  Control* c = new_control("_DEFINEEDITBOX", name, parent, ControlKind::EditBox);
  if (!c) return;
  set_geometry(*c, col, row, width, height, 240, 120, "_DEFINEEDITBOX");
  // An edit box has no length limit, and its text is taken as given, trailing blanks included.
  c->max_length = 0;
  c->text = text_of(value);
  c->background = colour_of(bgcolor, c->background);
  c->foreground = colour_of(fgcolor, c->foreground);
  set_font(*state().defining, *c, font, size);
}

void DEFINECOMBO(const Value& name, const Value& parent, const Value& col, const Value& row,
                 const Value& width, const Value& items, const Value& value, const Value& font,
                 const Value& size, const Value& listheight, const Value& bgcolor,
                 const Value& fgcolor) {
  Control* c = new_control("_DEFINECOMBO", name, parent, ControlKind::Combo);
  if (!c) return;
  // There is no height argument, so nil gives the default of 24; the Qt window works out a combo's
  // height from its font instead.
  set_geometry(*c, col, row, width, Value(), 120, 24, "_DEFINECOMBO");
  c->items = items_of(items);
  int v = int_of(value, 0);
  // Needs the items in place. With three items, 3 selects the last and 4 or -1 selects none;
  // testing v >= 1 first keeps a negative number from turning into a huge size_t.
  c->selected = v >= 1 && static_cast<size_t>(v) <= c->items.size() ? v : 0;
  c->list_height = int_of(listheight, 150);
  c->background = colour_of(bgcolor, c->background);
  c->foreground = colour_of(fgcolor, c->foreground);
  set_font(*state().defining, *c, font, size);
}

void DEFINELISTBOX(const Value& name, const Value& parent, const Value& col, const Value& row,
                   const Value& width, const Value& height, const Value& items, const Value& value,
                   const Value& font, const Value& size, const Value& bgcolor,
                   const Value& fgcolor) {
  Control* c = new_control("_DEFINELISTBOX", name, parent, ControlKind::ListBox);
  if (!c) return;
  set_geometry(*c, col, row, width, height, 120, 120, "_DEFINELISTBOX");
  c->items = items_of(items);
  int v = int_of(value, 0);
  // The same rule as for the combo: a position outside the items selects none.
  c->selected = v >= 1 && static_cast<size_t>(v) <= c->items.size() ? v : 0;
  c->background = colour_of(bgcolor, c->background);
  c->foreground = colour_of(fgcolor, c->foreground);
  set_font(*state().defining, *c, font, size);
}

// Also works on a window whose definition has ended; without a parent name the one being defined
// gets the key. Returns the id that RELEASEHOTKEY takes, or nil after an error.
Value DEFINEHOTKEY(const Value& parent, const Value& key, const Value& action) {
  static constexpr const char* op = "_DEFINEHOTKEY";
  std::string wname = trim(text_of(parent));
  Window* w = wname.empty() ? state().defining : find_window(wname);
  if (!w) {
    toolkit_error(kErrNoWindow, "Window " + wname + " is not defined", op);
    return Value();
  }
  HotKey h;
  // Ids come from the same counter as the handles, so no two hot keys share one, even in different
  // windows.
  h.id = state().next_handle++;
  h.key = trim(text_of(key));
  h.action = action;
  add_slot("HOTKEY", h.id, w->name, Value(h.id));
  w->hotkeys.push_back(h);
  // A window still being defined is not reported: the backend gets it with its keys at ENDWINDOW.
  if (w->defined) state().backend->hotkeys_changed(*w);
  return Value(h.id);
}

void DEFINEMAINMENU(const Value& parent) {
  Window* w = defining_window(parent, "the main menu", "_DEFINEMAINMENU");
  if (!w) return;
  // From here menu_target accepts popups and items. Entries the window already has are kept, so a
  // second main menu adds to the first.
  state().in_menu = true;
  state().open_popups.clear();
}

namespace {
// Picks where the next entry goes: the innermost open popup, or the menu's top level when none is
// open.
std::vector<std::unique_ptr<MenuEntry>>* menu_target(const char* op) {
  State& s = state();
  if (!s.defining || !s.in_menu) {
    toolkit_error(kErrNotDefining, "No main menu is being defined", op);
    return nullptr;
  }
  return s.open_popups.empty() ? &s.defining->menu : &s.open_popups.back()->items;
}
}  // namespace

void DEFINEMENUPOPUP(const Value& caption) {
  auto* target = menu_target("_DEFINEMENUPOPUP");
  if (!target) return;
  auto e = std::make_unique<MenuEntry>();
  e->caption = text_of(caption);
  e->popup = true;
  // The target was found before this popup is opened, so the popup lands in its parent and the
  // entries after it land inside it: "File" followed by "Recent" without an ENDMENUPOPUP makes
  // "Recent" a submenu. The pointer is taken before the move below empties `e`.
  state().open_popups.push_back(e.get());
  target->push_back(std::move(e));
}

void DEFINEMENUITEM(const Value& caption, const Value& action, const Value& shortcut) {
  auto* target = menu_target("_DEFINEMENUITEM");
  if (!target) return;
  auto e = std::make_unique<MenuEntry>();
  e->caption = text_of(caption);
  e->action = action;
  e->shortcut = trim(text_of(shortcut));
  target->push_back(std::move(e));
}

bool defining_menu() {
  const State& s = state();
  return s.defining && s.in_menu;
}

void ENDMENUPOPUP() {
  State& s = state();
  // A surplus call does nothing.
  if (!s.open_popups.empty()) s.open_popups.pop_back();
}

// Also closes popups left open, so a forgotten ENDMENUPOPUP does not reach into the next menu.
void ENDMENU() {
  State& s = state();
  s.in_menu = false;
  s.open_popups.clear();
}

void BEGINMESSAGEBAR(const Value& name, const Value& parent, const Value& font, const Value& size) {
  Window* w = defining_window(parent, "a status bar", "_BEGINMESSAGEBAR");
  if (!w) return;
  w->statusbar = trim(text_of(name));
  // The name must not stay empty: the Qt window builds a status bar only when there is one.
  if (w->statusbar.empty()) w->statusbar = "StatusBar";
  std::string f = trim(text_of(font));
  if (!f.empty()) w->status_font = f;
  w->status_font_size = int_of(size, 9);
  state().in_statusbar = true;
}

namespace {
Window* statusbar_window(const char* op) {
  State& s = state();
  if (!s.defining || !s.in_statusbar) {
    toolkit_error(kErrNotDefining, "No status bar is being defined", op);
    return nullptr;
  }
  return s.defining;
}
}  // namespace

void DEFINEITEMMESSAGE(const Value& text, const Value& width, const Value& action,
                       const Value& tooltip) {
  Window* w = statusbar_window("_DEFINEITEMMESSAGE");
  if (!w) return;
  StatusItem item;
  item.kind = StatusKind::Message;
  item.text = text_of(text);
  item.width = int_of(width, 70);
  item.action = action;
  item.tooltip = text_of(tooltip);
  w->status.push_back(item);
}

void SETSTATUSCLOCK(const Value& width, const Value& tooltip, const Value& action,
                    const Value& ampm) {
  Window* w = statusbar_window("_SETSTATUSCLOCK");
  if (!w) return;
  StatusItem item;
  item.kind = StatusKind::Clock;
  item.width = int_of(width, 70);
  item.ampm = flag_of(ampm, false);
  // Gives the item the current time to show before its first refresh, which uses clock_text and
  // the same `ampm` setting.
  item.text = time_text(item.ampm);
  item.action = action;
  item.tooltip = text_of(tooltip);
  w->status.push_back(item);
}

void SETSTATUSKEYBRD(const Value& width, const Value& tooltip, const Value& action) {
  Window* w = statusbar_window("_SETSTATUSKEYBRD");
  if (!w) return;
  struct Key {
    StatusKind kind;
    const char* text;
    int width;
  };
  // One call adds three items. A given width applies to all of them; without one they get 95, 100
  // and 75.
  for (Key k : {Key{StatusKind::NumLock, "NumLock", 95}, Key{StatusKind::CapsLock, "CapsLock", 100},
                Key{StatusKind::Insert, "Insert", 75}}) {
    StatusItem item;
    item.kind = k.kind;
    item.text = k.text;
    item.width = int_of(width, k.width);
    item.tooltip = text_of(tooltip);
    item.action = action;
    w->status.push_back(item);
  }
}

void ENDMESSAGEBAR() { state().in_statusbar = false; }

void ENDWINDOW() {
  State& s = state();
  if (!s.defining) {
    toolkit_error(kErrNotDefining, "No window is being defined", "_ENDWINDOW");
    return;
  }
  Window* w = s.defining;
  // The definition is closed before the backend is told, so code that runs from there finds none
  // in progress and can begin another window.
  s.defining = nullptr;
  s.in_menu = false;
  s.in_statusbar = false;
  s.open_popups.clear();
  // From now on changes to the hot keys go to the backend as they happen.
  w->defined = true;
  s.backend->window_defined(*w);
}

// --- Operations ----------------------------------------------------------------------------

void ACTIVATEWINDOW(const Value& names, const Value& nowait) {
  static constexpr const char* op = "_ACTIVATEWINDOW";
  std::vector<Value> list;
  if (names.is_list())
    list = *names.list();
  else
    list.push_back(names);
  std::vector<Window*> windows;
  for (const Value& n : list) {
    Window* w = window_or_error(n, op);
    if (!w) return;
    if (!w->defined) {
      toolkit_error(kErrNotDefining, "Window " + w->name + " is still being defined", op);
      return;
    }
    // A released window cannot be shown again and is skipped without an error.
    if (w->released) continue;
    w->active = true;
    // A focus set earlier, by DOMETHOD "SetFocus" for instance, is kept; otherwise the first
    // control that can take it gets it.
    if (w->focus.empty())
      if (Control* c = w->first_focusable()) w->focus = c->name;
    windows.push_back(w);
  }
  const bool no_wait = flag_of(nowait, false);
  // With nothing shown, nothing could end the loop: the process would hang.
  if (windows.empty() && !no_wait) {
    toolkit_error(kErrNoWindow, "No window to activate", op);
    return;
  }
  state().backend->activate(windows, no_wait);
}

namespace {

// A window's own properties, read by GETPROPERTY(w, prop).
using WindowGetter = Value (*)(const Window&);
// These lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. The sizes are the model's, not measured from the widget.
constexpr std::pair<std::string_view, WindowGetter> kWindowGetters[] = {
    {"Title", [](const Window& w) { return Value(w.title); }},
    {"Focused", [](const Window& w) { return Value(w.focus); }},
    {"Col", [](const Window& w) { return Value(w.col); }},
    {"Row", [](const Window& w) { return Value(w.row); }},
    {"Width", [](const Window& w) { return Value(w.width); }},
    {"Height", [](const Window& w) { return Value(w.height); }},
};

Value control_value(const Control& c) {
  if (has_items(c)) return Value(c.selected);
  // Must come before the general text case, which would return a numeric box's text instead of its
  // number.
  if (c.kind == ControlKind::TextBox && c.numeric) return Value(numeric_value(c.text), 0);
  if (has_text(c)) return Value(c.text);
  return Value(c.caption);
}

// Tests only the lower bound of `selected`: code that changes it or the items must keep it at most
// the number of items, as set_control_value and DeleteAllItems do.
Value display_value(const Control& c) {
  if (has_items(c))
    return Value(c.selected >= 1 ? c.items[static_cast<size_t>(c.selected) - 1] : std::string());
  return Value(has_text(c) ? c.text : c.caption);
}

// A position that is missing or outside 1 to the item count gives empty text, not an error.
Value item_at(const Control& c, const Value& n) {
  const int i = int_of(n, 0);
  return Value(i >= 1 && static_cast<size_t>(i) <= c.items.size()
                   ? c.items[static_cast<size_t>(i) - 1]
                   : std::string());
}

// A control's properties, read by GETPROPERTY(w, c, prop [, n]); `items_only` properties
// exist only for the combo and the list box.
struct ControlGetter {
  std::string_view name;
  bool items_only;
  // `n` is GETPROPERTY's fourth argument; only "Item" reads it, as a position from 1.
  Value (*get)(const Control&, const Value& n);
};
constexpr ControlGetter kControlGetters[] = {
    {"Value", false, [](const Control& c, const Value&) { return control_value(c); }},
    {"DisplayValue", false, [](const Control& c, const Value&) { return display_value(c); }},
    {"Enabled", false, [](const Control& c, const Value&) { return Value(c.enabled); }},
    {"Caption", false, [](const Control& c, const Value&) { return Value(c.caption); }},
    {"ToolTip", false, [](const Control& c, const Value&) { return Value(c.tooltip); }},
    {"Default", false, [](const Control& c, const Value&) { return Value(c.is_default); }},
    {"AccessibleName", false,
     [](const Control& c, const Value&) { return Value(c.accessible_name); }},
    {"AccessibleDescription", false,
     [](const Control& c, const Value&) { return Value(c.accessible_description); }},
    {"ItemCount", true, [](const Control& c, const Value&) { return Value(c.items.size()); }},
    {"Item", true, item_at},
};

// What SETPROPERTY "Value" does to each kind of control.
void set_control_value(Control& c, const Value& v) {
  if (has_items(c)) {
    const int i = int_of(v, 0);
    // A position outside the items clears the selection.
    c.selected = i >= 1 && static_cast<size_t>(i) <= c.items.size() ? i : 0;
  } else if (c.kind == ControlKind::TextBox) {
    c.text = apply_text_rules(c, rtrim(text_of(v)));
  } else if (c.kind == ControlKind::EditBox) {
    // The text can be hundreds of megabytes: the old one goes before the new one is made, so
    // that only the caller's and the box's copies exist at once.
    std::string().swap(c.text);
    c.text = text_of(v);
    // Without this step the Qt window would take the text for the one it already shows.
    ++c.text_revision;
  } else {
    c.caption = text_of(v);
  }
}

void set_enabled(Control& c, const Value& v) {
  c.enabled = flag_of(v, true);
  Window& w = *c.window;
  // A disabled control cannot keep the focus. Its flag is already off when the next control is
  // looked for; if there is none, the window has no focus name.
  if (!c.enabled && iequals(w.focus, c.name)) {
    Control* next = w.next_focus(false);
    w.focus = next ? next->name : std::string();
  }
}

// Only a button can be the default one, and a window has one at most.
void set_default(Control& c, const Value& v) {
  // Omitting the value turns it on. Turning it off is accepted for any kind of control.
  const bool on = flag_of(v, true);
  if (on && c.kind != ControlKind::OwnerButton) {
    toolkit_error(kErrKind, "Control " + c.name + " is no button", "SETPROPERTY");
    return;
  }
  if (on)
    for (auto& other : c.window->controls)
      if (other->is_default && other.get() != &c) {
        // Reported here, because SETPROPERTY notifies the backend only about the control it was
        // called for.
        other->is_default = false;
        changed(*other);
      }
  c.is_default = on;
}

using ControlSetter = void (*)(Control&, const Value&);
// A setter changes the model; SETPROPERTY notifies the backend afterwards, so a new entry need not
// do it for its own control.
constexpr std::pair<std::string_view, ControlSetter> kControlSetters[] = {
    {"Value", set_control_value},
    {"Enabled", set_enabled},
    {"Default", set_default},
    {"Caption", [](Control& c, const Value& v) { c.caption = text_of(v); }},
    {"ToolTip", [](Control& c, const Value& v) { c.tooltip = text_of(v); }},
    {"AccessibleName", [](Control& c, const Value& v) { c.accessible_name = text_of(v); }},
    {"AccessibleDescription",
     [](Control& c, const Value& v) { c.accessible_description = text_of(v); }},
};

// The result points into the table, which lasts as long as the program, or is null when no name
// matches. Case is ignored.
template <typename Table>
auto find_entry(const Table& table, std::string_view name) -> decltype(&*std::begin(table)) {
  for (const auto& entry : table)
    if (iequals(entry_name(entry), name)) return &entry;
  return nullptr;
}

}  // namespace

Value GETPROPERTY(const Value& w, const Value& c, const Value& prop, const Value& n) {
  static constexpr const char* op = "GETPROPERTY";
  Window* win = window_or_error(w, op);
  if (!win) return Value();
  if (prop.is_nil()) {  // GETPROPERTY(w, prop)
    const std::string p = trim(text_of(c));
    if (const auto* g = find_entry(kWindowGetters, p)) return g->second(*win);
    toolkit_error(kErrProperty, "Window " + win->name + " has no property " + p, op);
    return Value();
  }
  Control* ctl = control_or_error(*win, c, op);
  if (!ctl) return Value();
  const std::string p = trim(text_of(prop));
  const ControlGetter* g = find_entry(kControlGetters, p);
  // A property for items asked of another kind falls through to the same error as an unknown one:
  // "ItemCount" of a label is reported as no property.
  if (g && (!g->items_only || has_items(*ctl))) return g->get(*ctl, n);
  toolkit_error(kErrProperty, "Control " + ctl->name + " has no property " + p, op);
  return Value();
}

void SETPROPERTY(const Value& w, const Value& c, const Value& prop, const Value& v) {
  static constexpr const char* op = "SETPROPERTY";
  Window* win = window_or_error(w, op);
  if (!win) return;
  const std::string cname = trim(text_of(c));
  // A control that is itself called "Title" wins. In this form the new title stands in the third
  // argument, so it is read from `prop`.
  if (iequals(cname, "Title") && !win->find(cname)) {  // SETPROPERTY(w, "Title", v)
    win->title = text_of(prop);
    state().backend->window_changed(*win);
    return;
  }
  Control* ctl = control_or_error(*win, c, op);
  if (!ctl) return;
  const std::string p = trim(text_of(prop));
  const auto* setter = find_entry(kControlSetters, p);
  if (!setter) {
    toolkit_error(kErrProperty, "Control " + ctl->name + " has no property " + p, op);
    return;
  }
  setter->second(*ctl, v);
  changed(*ctl);
}

void DOMETHOD(const Value& w, const Value& c, const Value& method, const Value& arg) {
  static constexpr const char* op = "DOMETHOD";
  Window* win = window_or_error(w, op);
  if (!win) return;
  if (method.is_nil()) {  // DOMETHOD(w, method)
    std::string m = trim(text_of(c));
    if (iequals(m, "Center")) {
      win->centred = true;
      state().backend->center(*win);
    } else if (iequals(m, "Release")) {
      // For the main window this ends the process, and it returns only under an exit hook.
      release_window(*win);
    } else {
      toolkit_error(kErrMethod, "Window " + win->name + " has no method " + m, op);
    }
    return;
  }
  Control* ctl = control_or_error(*win, c, op);
  if (!ctl) return;
  std::string m = trim(text_of(method));
  if (iequals(m, "SetFocus")) {
    // A control that cannot take the focus is passed over without an error.
    if (!ctl->takes_focus()) return;
    win->focus = ctl->name;
    state().backend->focus_changed(*win, *ctl);
    return;
  }
  // Tested ahead of the methods so that a known method on the wrong kind of control gets another
  // subcode than an unknown method.
  if (!has_items(*ctl) && (iequals(m, "AddItem") || iequals(m, "DeleteAllItems"))) {
    toolkit_error(kErrKind, "Control " + ctl->name + " holds no items", op);
    return;
  }
  if (iequals(m, "AddItem")) {
    // Added at the end, which the Qt list depends on: it compares the lines it has and appends
    // just the rest.
    ctl->items.push_back(text_of(arg));
  } else if (iequals(m, "DeleteAllItems")) {
    ctl->items.clear();
    // A selection must not outlive its item, since display_value would read past the end.
    ctl->selected = 0;
  } else {
    toolkit_error(kErrMethod, "Control " + ctl->name + " has no method " + m, op);
    return;
  }
  changed(*ctl);
}

void MSGBOX(const Value& text, const Value& title) { message(MessageKind::Box, text, title); }

// The last two arguments are accepted and ignored, so calls that pass them still work.
void MSGINFO(const Value& text, const Value& title, const Value&, const Value&) {
  message(MessageKind::Info, text, title);
}

void MSGSTOP(const Value& text, const Value& title, const Value&, const Value&) {
  message(MessageKind::Stop, text, title);
}

void PROCESSMESSAGES() { state().backend->process_messages(); }

namespace {

// The error handler's view of the toolkit.
class ToolkitErrorUi final : public ErrorUi {
 public:
  void stop_box(const std::string& text, const std::string& title) override {
    MSGSTOP(Value(text), Value(title), Value(), Value(false));
  }
  void message_box(const std::string& text, const std::string& title) override {
    MSGBOX(Value(text), Value(title));
  }
  void release_hotkeys_and_fonts() override {
    // Slot by slot, as a program would; a copy of the list, since freeing changes slots.
    const List slots = registry();
    // `n` is the slot's position, so the copy is read at n - 1. Positions in the copy hold for the
    // live list because freed slots keep their places.
    for (size_t n = 1; n <= slots.size(); ++n) {
      const Value& slot = slots[n - 1];
      if (!slot.is_list() || slot.size() < kSlotId) continue;
      const std::string& kind = slot[kSlotKind].text_or_empty();
      if (kind == "HOTKEY")
        RELEASEHOTKEY(slot[kSlotParent], slot[kSlotId]);
      else if (kind == "FONT")
        ERASEFONTDEF(Value(n));
    }
  }
  std::string executable_directory() override {
    const Value exe = GETEXEFILENAME();
    return exe.text_or_empty().empty() ? std::string() : CFILEPATH(exe).text_or_empty();
  }
  // The qualified name is needed: unqualified, this method would call itself without end.
  void end_process(int code) override { tk::end_process(code); }
};

}  // namespace

void INIT() {
  if (State& s = state(); s.start) {
    // Taken out before it runs, so a second INIT does not start another backend.
    const BackendStart start = std::exchange(s.start, nullptr);
    std::string why;
    if (std::unique_ptr<Backend> b = start(why)) {
      s.backend = std::move(b);
    } else {
      // No window can show a box: the line on standard error is the report.
      report_cannot_start(why);
      // Under an exit hook this returns, and INIT goes on with the backend it had.
      end_process(1);
    }
  }
  // Called for its side effect: it creates the list, so that TK_CONTROLS exists before the first
  // window.
  registry();
  install_error_ui(std::make_shared<ToolkitErrorUi>());
  set_error_log_on(true);
  SETERRORLOGFILE(Value(""));
}

void RELEASEHOTKEY(const Value& parent, const Value& id) {
  std::string p = trim(text_of(parent));
  // A value that is no number becomes -1, which matches no hot key, as ids count up from 1.
  int64_t hid = id.int_or(-1);
  // The registry decides: with no such slot, the window's list and the backend are left alone.
  if (!free_hotkey(p, hid)) return;
  if (Window* w = find_window(p))
    if (std::erase_if(w->hotkeys, [hid](const HotKey& h) { return h.id == hid; }) && w->defined)
      state().backend->hotkeys_changed(*w);
}

void ERASEFONTDEF(const Value& slot) {
  // A number is a slot's position from 1; 0, a negative number or one past the end frees nothing.
  if (slot.is_number()) {
    // int_or saturates: converting a huge double to size_t as it stands is undefined.
    if (int64_t n = slot.int_or(0); n >= 1) free_slot(static_cast<size_t>(n));
    return;
  }
  // The slot record itself (a list of TK_CONTROLS) also names it.
  if (slot.is_list()) {
    List& r = registry();
    // The position is found by comparing, and only FONT slots are considered, so a slot freed
    // before, whose kind is empty, is not matched.
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i] == slot && r[i][kSlotKind].text_or_empty() == "FONT") free_slot(i + 1);
  }
}

Value GETEXEFILENAME() { return Value(platform::executable_path()); }

Value CFILEPATH(const Value& p) {
  std::string path = text_of(p);
  // Only the platform's separator splits: elsewhere a backslash is part of a file's name.
  size_t at = path.rfind(platform::kPathSeparator);
  // Without a separator the first two characters are returned, so "C:data.txt" gives "C:".
  if (at == std::string::npos) return Value(path.substr(0, 2));
  // The separator itself is left off: where it is a slash, "/opt/app/run" gives "/opt/app".
  return Value(path.substr(0, at));
}

void EXITPROCESS() { end_process(0); }

namespace {
// The names under which code texts reach these procedures. A new procedure needs an entry here,
// and the `op` text of its errors should match that name.
const BuiltinProc kProcs[] = {
    {"_DEFINEWINDOW", wrap<DEFINEWINDOW>()},
    {"_DEFINELABEL", wrap<DEFINELABEL>()},
    {"_DEFINETEXTBOX", wrap<DEFINETEXTBOX>()},
    {"_DEFINEOWNERBUTTON", wrap<DEFINEOWNERBUTTON>()},
    {"_DEFINEEDITBOX", wrap<DEFINEEDITBOX>()},
    {"_DEFINECOMBO", wrap<DEFINECOMBO>()},
    {"_DEFINELISTBOX", wrap<DEFINELISTBOX>()},
    {"_DEFINEHOTKEY", wrap<DEFINEHOTKEY>()},
    {"_DEFINEMAINMENU", wrap<DEFINEMAINMENU>()},
    {"_DEFINEMENUPOPUP", wrap<DEFINEMENUPOPUP>()},
    {"_DEFINEMENUITEM", wrap<DEFINEMENUITEM>()},
    {"_ENDMENUPOPUP", wrap<ENDMENUPOPUP>()},
    {"_ENDMENU", wrap<ENDMENU>()},
    {"_BEGINMESSAGEBAR", wrap<BEGINMESSAGEBAR>()},
    {"_DEFINEITEMMESSAGE", wrap<DEFINEITEMMESSAGE>()},
    {"_SETSTATUSCLOCK", wrap<SETSTATUSCLOCK>()},
    {"_SETSTATUSKEYBRD", wrap<SETSTATUSKEYBRD>()},
    {"_ENDMESSAGEBAR", wrap<ENDMESSAGEBAR>()},
    {"_ENDWINDOW", wrap<ENDWINDOW>()},
    {"_ACTIVATEWINDOW", wrap<ACTIVATEWINDOW>()},
    {"GETPROPERTY", wrap<GETPROPERTY>()},
    {"SETPROPERTY", wrap<SETPROPERTY>()},
    {"DOMETHOD", wrap<DOMETHOD>()},
    {"MSGBOX", wrap<MSGBOX>()},
    {"MSGINFO", wrap<MSGINFO>()},
    {"MSGSTOP", wrap<MSGSTOP>()},
    {"PROCESSMESSAGES", wrap<PROCESSMESSAGES>()},
    {"INIT", wrap<INIT>()},
    {"RELEASEHOTKEY", wrap<RELEASEHOTKEY>()},
    {"_ERASEFONTDEF", wrap<ERASEFONTDEF>()},
    {"GETEXEFILENAME", wrap<GETEXEFILENAME>()},
    {"CFILEPATH", wrap<CFILEPATH>()},
    {"EXITPROCESS", wrap<EXITPROCESS>()},
};
}  // namespace

ProcTable toolkit_procs() { return kProcs; }

}  // namespace kv::tk
