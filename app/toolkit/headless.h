// The headless backend's script and probe, for tests and programs without a screen. Events are
// queued and run, in order, by the message loop: _ACTIVATEWINDOW (which returns to its caller
// once the queue is empty instead of waiting), PROCESSMESSAGES, or run_events(). Message boxes
// are recorded and closed at once. All calls select the headless backend when another (or
// none) is selected. Windows and controls are named without regard to case; naming one that
// does not exist is a fatal toolkit error, as for the toolkit's own calls.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/chart.h"
#include "app/toolkit/model.h"

namespace kv::tk::headless {

// --- Events, run in the order queued -------------------------------------------------------
// A click on a control: it takes the focus when it can; a button runs its action. A disabled
// control ignores it.
void queue_click(std::string_view window, std::string_view control);
// Typing, one character at a time, at the end of the control's text; each character goes
// through the numeric filter and the length limit as the text changes. The control takes the
// focus; a disabled control takes nothing.
void queue_type(std::string_view window, std::string_view control, std::string_view text);
// Pasting: the whole text is inserted at the end at once, then filtered and cut to the limit.
void queue_paste(std::string_view window, std::string_view control, std::string_view text);
// Selects item n (from 1) of a combo or list box, as a user's pick.
void queue_select(std::string_view window, std::string_view control, int item);
// Picks a menu item by its path of captions, e.g. {"File", "Exit"}.
void queue_menu(std::string_view window, std::vector<std::string> path);
// The window's close box.
void queue_close(std::string_view window);
// Tab (or Shift+Tab) in the window: the focus moves in tab order, skipping what takes none.
void queue_tab(std::string_view window, bool backward = false);
// A hot key of the window, by its key text; where none has that key, the menu item whose
// shortcut it is.
void queue_hotkey(std::string_view window, std::string_view key);
// A key on the focused control; "Enter" is known: the edit box starts a new line, a button runs
// its own action, and any other control the window's default button.
void queue_key(std::string_view window, std::string_view key);
// Runs every queued event (and those the events queue), then returns.
void run_events();
size_t queued();

// --- The model as it stands --------------------------------------------------------------
// Text boxes and edit box: the text; combo and list box: the selected item's text; labels and
// buttons: the caption.
std::string text(std::string_view window, std::string_view control);
std::vector<std::string> items(std::string_view window, std::string_view control);
int selected(std::string_view window, std::string_view control);
bool enabled(std::string_view window, std::string_view control);
// Name of the control with the focus, as defined; empty when none.
std::string focus(std::string_view window);
// The window's model, for what the calls above do not cover; null when not defined.
const Window* window(std::string_view name);

// --- Message boxes shown (and closed at once) ------------------------------------------------
struct MessageRecord {
  MessageKind kind;
  std::string text;
  std::string title;
};
const std::vector<MessageRecord>& messages();
void clear_messages();

// --- Long runs ---------------------------------------------------------------------------
// The next with_progress runs report false (cancel) from the first report at or above
// `fraction`; a negative fraction (the default) never cancels.
void cancel_progress_at(double fraction);
// Labels of the with_progress runs so far, and the last fraction each reported.
struct ProgressRecord {
  std::string label;
  double last_fraction = 0;
  bool cancelled = false;
  std::string title;
};
const std::vector<ProgressRecord>& progress_runs();

// --- Save dialogs and charts ----------------------------------------------------------------
// The next save dialog answers `path` (empty: the user cancelled) with the filter at that
// position (from 0; negative keeps the one offered). Without an answer a dialog is cancelled.
struct SaveAnswer {
  std::string path;
  int filter = -1;
};
void answer_save_file(std::string path, int filter = -1);
struct SavePrompt {
  std::string title, suggested;
  std::vector<std::string> filters;
  int filter = 0;
};
const std::vector<SavePrompt>& save_prompts();
// The charts shown, in order.
const std::vector<Chart>& charts();

// --- Process end ---------------------------------------------------------------------------
// Replaces the process end (release of the main window, EXITPROCESS) for the life of the
// toolkit state; the hook may throw to leave the caller, or return to let it go on.
// Same as kv::tk::set_exit_hook.
void on_exit(std::function<void(int)> hook);

}  // namespace kv::tk::headless
