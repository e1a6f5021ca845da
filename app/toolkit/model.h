// The toolkit's control model: windows and their controls, menu and status bar, as defined and
// as they stand now. Both backends show this model; the headless one is nothing more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/value.h"

namespace kv::tk {

class Backend;
struct Window;

struct Rgb {
  int r = 255, g = 255, b = 255;
  bool operator==(const Rgb&) const = default;
};

enum class ControlKind { Label, TextBox, OwnerButton, EditBox, Combo, ListBox };
const char* kind_name(ControlKind k);

struct Control {
  std::string name;  // as defined; looked up without regard to case
  ControlKind kind = ControlKind::Label;
  int col = 0, row = 0, width = 0, height = 0;  // client-area pixels
  std::string caption;                          // labels and buttons
  std::string font = "Arial";
  int font_size = 9;
  Rgb background{255, 255, 255};
  Rgb foreground{0, 0, 0};
  bool own_colours = false;  // buttons keep the toolkit's own colours
  bool numeric = false;      // text boxes: digits and a leading minus only
  int max_length = 255;      // text boxes
  std::string tooltip;       // empty: no tip shows
  // Buttons: the window's default button, which Enter runs from any control that does not
  // take Enter itself (the edit box starts a new line; another button runs its own action).
  bool is_default = false;
  // What assistive tools (screen readers) call the control; empty: the text of the label on its
  // left in the same row, or its caption.
  std::string accessible_name;
  // Read after the name by screen readers: what a short name leaves unsaid ("To" of what).
  std::string accessible_description;
  Value action;         // buttons: procedure name, code text or code block
  int list_height = 0;  // combo box: height of the drop-down list

  // What the control shows now. Text boxes and the edit box: text; combo and list box: items
  // and the selected position (from 1, 0 none).
  std::string text;
  // Counts replacements of `text` by the toolkit. A backend that edits `text` in place (the Qt
  // edit box) compares it to know when to read the text anew.
  uint64_t text_revision = 0;
  std::vector<std::string> items;
  int selected = 0;
  bool enabled = true;

  Window* window = nullptr;  // the window it belongs to
  int64_t handle = 0;        // registry handle of the control
  size_t font_slot = 0;      // position of its FONT slot in the registry
  bool takes_focus() const;
};

struct MenuEntry {
  std::string caption;
  Value action;          // items
  std::string shortcut;  // items: a key that runs it from anywhere in the window, e.g. "Ctrl+Q"
  bool popup = false;
  std::vector<std::unique_ptr<MenuEntry>> items;  // popups
};

enum class StatusKind { Message, Clock, NumLock, CapsLock, Insert };

struct StatusItem {
  StatusKind kind = StatusKind::Message;
  std::string text;  // message items: the text; clock: the time shown; keys: the key's name
  int width = 0;
  bool ampm = false;  // clock: 12-hour form
  std::string tooltip;
  Value action;
};

struct HotKey {
  int64_t id = 0;
  std::string key;  // e.g. "Ctrl+Q"
  Value action;
};

struct Window {
  std::string name;
  std::string title;
  int col = 0, row = 0, width = 0, height = 0;  // outer size, frame included
  bool main = false;
  bool minimize_box = true, maximize_box = true, sizable = true;
  Rgb background{255, 255, 255};
  std::string icon;
  std::vector<std::unique_ptr<Control>> controls;  // definition order = tab order
  std::vector<std::unique_ptr<MenuEntry>> menu;    // main menu popups and items
  std::string statusbar;                           // name; empty when the window has none
  std::string status_font = "Arial";
  int status_font_size = 9;
  std::vector<StatusItem> status;
  std::vector<HotKey> hotkeys;

  bool defined = false;  // _ENDWINDOW has run
  bool active = false;   // shown by _ACTIVATEWINDOW
  bool released = false;
  bool centred = false;
  std::string focus;  // name of the control with the keyboard focus, empty none
  int64_t handle = 0;

  Control* find(std::string_view control) const;
  // The first control that takes focus in tab order, or null.
  Control* first_focusable() const;
  // The default button (Control::is_default), or null.
  Control* default_button() const;
  // The control that Tab (or Shift+Tab) moves the focus to, wrapping round; null when none
  // takes focus.
  Control* next_focus(bool backward) const;
  // The box a label names: the nearest one to its right whose top is level with the label's.
  Control* labelled_box(const Control& label) const;
  // The name a screen reader gives `c`: its own, its caption for a label or an owner-drawn
  // button, else the caption of the label that names it; empty when none does.
  std::string accessible_name(const Control& c) const;
};

enum class MessageKind { Box, Info, Stop };
const char* kind_name(MessageKind k);

// Menu captions as a menu shows them, with the letter that Alt and the letter opens marked by
// "&": each caption gets the first letter that no earlier caption of the same level took. A
// caption that holds "&" already is kept as it is.
std::vector<std::string> with_mnemonics(const std::vector<std::string>& captions);
// The same for the entries of one menu level.
std::vector<std::string> with_mnemonics(const std::vector<std::unique_ptr<MenuEntry>>& entries);

}  // namespace kv::tk
