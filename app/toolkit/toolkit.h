// The window toolkit layer: windows and controls addressed by name (without regard to case),
// their definition calls, properties, methods, message boxes and the message loop, over one of
// two backends (headless, in memory; or Qt Widgets). Every operation is also a procedure
// registered under its exact name, e.g. "_DEFINEWINDOW", "GETPROPERTY", "MSGBOX".
//
// Actions (a button's click, a menu item) are a procedure name ("MYOPTIBTN", called through
// kv::call), a code text with parentheses ("DOMETHOD('win1','release')", evaluated), or a code
// block. Misuse of the toolkit (a second main window, a control defined twice, an unknown
// window, control, property or method) is a toolkit error: it goes through kv::raise (subsystem
// "TOOLKIT"), so the installed handler logs it and shows it as every other error.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/chart.h"
#include "app/toolkit/progress.h"
#include "app/toolkit/settings.h"
#include "base/value.h"

namespace kv::tk {

class Backend;
struct Window;
struct Control;
struct StatusItem;

// --- Backend selection, once at start (the headless backend is the default) ---------------
void use_headless();
// Creates the QApplication unless one exists; argc and argv must outlive the toolkit.
// Defined in kv_toolkit_qt.
void use_qt(int& argc, char** argv);
void use_backend(std::unique_ptr<Backend> backend);
Backend& backend();
// Leaves the backend to INIT, so that the error handler is in place before any window system
// is reached. `start` makes the backend, or gives null and says why it cannot; INIT then writes
// that on standard error in one line and ends the process with exit code 1.
using BackendStart = std::function<std::unique_ptr<Backend>(std::string& why)>;
void use_at_init(BackendStart start);
// The Qt backend, started by INIT (defined in kv_toolkit_qt). A platform that cannot start
// (no display) ends the process as above, never in an abort. `started`, when given, runs once
// the Qt application exists (e.g. to watch for the first window).
void use_qt_at_init(int& argc, char** argv, std::function<void()> started = {});
// The one line for a toolkit that cannot start.
void report_cannot_start(const std::string& why);

// Runs `work`, which reports its progress. The Qt backend shows a modal progress dialog with
// a Cancel button once the work has lasted about half a second; while it runs no click
// reaches the windows. Returns what `work` returns.
bool with_progress(const std::string& label, const std::function<bool(Progress&)>& work);
// The same, with `title` in the progress window's title bar (short, so that it fits).
bool with_progress(const std::string& title, const std::string& label,
                   const std::function<bool(Progress&)>& work);

// Asks for a file to save to over `window` (see Backend::choose_save_file); empty when the user
// cancelled or the window is not defined (a toolkit error).
std::string choose_save_file(std::string_view window, const std::string& title,
                             const std::string& suggested, const std::vector<std::string>& filters,
                             int& filter);
// Shows a chart over `window` (a toolkit error when it is not defined).
void show_chart(std::string_view window, const Chart& chart);
// The settings of `application` that outlive the process, from the backend's store.
std::unique_ptr<SettingsStore> open_settings(const std::string& application);
// Runs `hook` when the main window is released, before the process ends (e.g. to keep what the
// user typed). Hooks run in the order added.
void before_main_release(std::function<void()> hook);

// A text made ready for an edit box inside a long run: the backend's slow part of showing it
// (the box counts its lines) runs while `progress` reports from `from` to `to`, so that Cancel
// still works then. Returns false when the user cancelled: nothing changed. Otherwise `out`
// holds the text until show_prepared shows it, as SETPROPERTY "Value" does but at once. An
// unknown window or control is a toolkit error (and returns false).
struct PreparedText {
  PreparedText() = default;
  PreparedText(const PreparedText&) = delete;
  PreparedText& operator=(const PreparedText&) = delete;
  // Not shown: the backend forgets what it prepared.
  ~PreparedText();
  void clear();

  Control* control = nullptr;
  std::string text;
};
bool prepare_text(std::string_view window, std::string_view control, std::string text,
                  Progress& progress, double from, double to, PreparedText& out);
void show_prepared(PreparedText& prepared);

// --- Lookups (for the backends and the test API) -------------------------------------------
// The window or control of that name, or null. No error is raised.
Window* find_window(std::string_view name);
Control* find_control(std::string_view window, std::string_view control);
// Runs an action value (see above); nothing does nothing.
void run_action(const Value& action);
// Releases a window: for the main window the hot keys and fonts are freed, all open tables
// closed and the process ends with exit code 0 (through end_process; only a test's exit hook
// lets it return).
void release_window(Window& w);
// Ends the process with the code: platform::exit_process, or the hook a test installed.
void end_process(int code);
void set_exit_hook(std::function<void(int)> hook);
// The text a text box keeps of `text`: numeric boxes filter it, text boxes cut it to their
// length limit. Backends apply it whenever the user changes the text.
std::string apply_text_rules(const Control& c, std::string_view text);
// The clock item's text now: hh:mm:ss, 24-hour (or 12-hour with AM/PM).
std::string clock_text(const StatusItem& item);
// Reports a toolkit error (see above) and returns once a handler has answered. `op` names the
// failing call.
void toolkit_error(int subcode, const std::string& text, const std::string& op);

// Width of the status bar's date item for a date format: 84 when the format, lower-cased,
// begins or ends with "yyyy", else 70.
int date_item_width(std::string_view date_format);
// The process's date format; it never changes.
inline constexpr std::string_view kDateFormat = "mm/dd/yy";

// --- Definition calls ----------------------------------------------------------------------
// Colours are lists {r, g, b}; a missing or nil argument takes the default noted.
// _DEFINEWINDOW(name, title, col, row, width, height, main, nominimize, nomaximize, nosize,
//               bgcolor, icon)
void DEFINEWINDOW(const Value& name, const Value& title, const Value& col, const Value& row,
                  const Value& width, const Value& height, const Value& main,
                  const Value& nominimize, const Value& nomaximize, const Value& nosize,
                  const Value& bgcolor, const Value& icon);
// _DEFINELABEL(name, parent, col, row, caption, width, height, font, size, bgcolor, fgcolor)
void DEFINELABEL(const Value& name, const Value& parent, const Value& col, const Value& row,
                 const Value& caption, const Value& width, const Value& height, const Value& font,
                 const Value& size, const Value& bgcolor, const Value& fgcolor);
// _DEFINETEXTBOX(name, parent, col, row, width, height, value, font, size, numeric,
//                maxlength (default 255), bgcolor, fgcolor)
void DEFINETEXTBOX(const Value& name, const Value& parent, const Value& col, const Value& row,
                   const Value& width, const Value& height, const Value& value, const Value& font,
                   const Value& size, const Value& numeric, const Value& maxlength,
                   const Value& bgcolor, const Value& fgcolor);
// _DEFINEOWNERBUTTON(name, parent, col, row, caption, action, width, height, font, size,
//                    tooltip)
void DEFINEOWNERBUTTON(const Value& name, const Value& parent, const Value& col, const Value& row,
                       const Value& caption, const Value& action, const Value& width,
                       const Value& height, const Value& font, const Value& size,
                       const Value& tooltip);
// _DEFINEEDITBOX(name, parent, col, row, width, height, value, font, size, bgcolor, fgcolor)
void DEFINEEDITBOX(const Value& name, const Value& parent, const Value& col, const Value& row,
                   const Value& width, const Value& height, const Value& value, const Value& font,
                   const Value& size, const Value& bgcolor, const Value& fgcolor);
// _DEFINECOMBO(name, parent, col, row, width, items, value, font, size, listheight, bgcolor,
//              fgcolor)
void DEFINECOMBO(const Value& name, const Value& parent, const Value& col, const Value& row,
                 const Value& width, const Value& items, const Value& value, const Value& font,
                 const Value& size, const Value& listheight, const Value& bgcolor,
                 const Value& fgcolor);
// _DEFINELISTBOX(name, parent, col, row, width, height, items, value, font, size, bgcolor,
//                fgcolor)
void DEFINELISTBOX(const Value& name, const Value& parent, const Value& col, const Value& row,
                   const Value& width, const Value& height, const Value& items, const Value& value,
                   const Value& font, const Value& size, const Value& bgcolor,
                   const Value& fgcolor);
// _DEFINEHOTKEY(parent, key, action): key as "Ctrl+Q"; returns the hot key's id.
Value DEFINEHOTKEY(const Value& parent, const Value& key, const Value& action);
void DEFINEMAINMENU(const Value& parent);
void DEFINEMENUPOPUP(const Value& caption);
// _DEFINEMENUITEM(caption, action [, shortcut]): the shortcut (e.g. "Ctrl+Q") runs the item from
// anywhere in the window and shows beside its caption.
void DEFINEMENUITEM(const Value& caption, const Value& action, const Value& shortcut = Value());
// Whether a main menu is being defined now (between _DEFINEMAINMENU and _ENDMENU).
bool defining_menu();
// Closes the innermost open popup; with none open it does nothing.
void ENDMENUPOPUP();
void ENDMENU();
// _BEGINMESSAGEBAR(name, parent, font, size)
void BEGINMESSAGEBAR(const Value& name, const Value& parent, const Value& font, const Value& size);
// _DEFINEITEMMESSAGE(text, width, action, tooltip)
void DEFINEITEMMESSAGE(const Value& text, const Value& width, const Value& action,
                       const Value& tooltip);
// _SETSTATUSCLOCK(width (70), tooltip, action, ampm (false: 24-hour))
void SETSTATUSCLOCK(const Value& width, const Value& tooltip, const Value& action,
                    const Value& ampm);
// _SETSTATUSKEYBRD(width, tooltip, action): the NumLock (95), CapsLock (100) and Insert (75)
// items; a given width replaces all three.
void SETSTATUSKEYBRD(const Value& width, const Value& tooltip, const Value& action);
void ENDMESSAGEBAR();
void ENDWINDOW();

// --- Operations ----------------------------------------------------------------------------
// _ACTIVATEWINDOW({names}, nowait): shows the windows, puts the focus on each one's first
// control that takes it, and runs the message loop unless nowait. Qt: the loop ends only with
// the process. Headless: the loop handles the queued events and returns when none is left.
void ACTIVATEWINDOW(const Value& names, const Value& nowait);
// GETPROPERTY(w, c, prop [, n]): "Value", "DisplayValue" (the raw text), "Enabled",
// "ItemCount", "Item" (n), "Caption", "ToolTip", "Default", "AccessibleName",
// "AccessibleDescription".
// GETPROPERTY(w, prop): "Title", "Focused" (control name).
Value GETPROPERTY(const Value& w, const Value& c, const Value& prop, const Value& n);
// SETPROPERTY(w, c, prop, v): "Value", "Enabled", "Caption", "ToolTip", "Default" (a button:
// Enter runs it, see Control::is_default), "AccessibleName", "AccessibleDescription" (what
// screen readers read); SETPROPERTY(w, "Title", v).
void SETPROPERTY(const Value& w, const Value& c, const Value& prop, const Value& v);
// DOMETHOD(w, "Center" | "Release"), DOMETHOD(w, c, "AddItem", t | "DeleteAllItems" |
// "SetFocus").
void DOMETHOD(const Value& w, const Value& c, const Value& method, const Value& arg);
void MSGBOX(const Value& text, const Value& title);
void MSGINFO(const Value& text, const Value& title, const Value& icon, const Value& modal);
void MSGSTOP(const Value& text, const Value& title, const Value& icon, const Value& modal);
void PROCESSMESSAGES();
// Toolkit ready, installed as the error handler's user interface (errors/user_interface.h), the
// error log switched on and placed beside the executable. ERRORSYS runs it.
void INIT();
// Frees the HOTKEY slot of that parent window (name) and id.
void RELEASEHOTKEY(const Value& parent, const Value& id);
// Frees the FONT slot at that position of TK_CONTROLS (or that slot record itself).
void ERASEFONTDEF(const Value& slot);
Value GETEXEFILENAME();
// Directory part of p without its last separator (the platform's, "/"); the first two characters
// when p has none. The directory keeps its case, so that it names the real directory.
Value CFILEPATH(const Value& p);
// Ends the process with exit code 0 (returns only when a test's exit hook returns).
void EXITPROCESS();

}  // namespace kv::tk
