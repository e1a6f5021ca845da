// One toolkit window on the Win32 API: a top-level window of fixed size whose client area holds
// the model's controls at their pixel positions (standard controls, buttons drawn by the
// window), its menu with the shortcuts as an accelerator table, and its status bar.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/toolkit/model.h"
#include "app/toolkit/win32/text_view.h"

namespace kv::tk::win32 {

class ToolkitWindow {
 public:
  // `model` must outlive the window. Registers the window class on first use.
  explicit ToolkitWindow(Window& model);
  ~ToolkitWindow();
  ToolkitWindow(const ToolkitWindow&) = delete;
  ToolkitWindow& operator=(const ToolkitWindow&) = delete;

  Window& model() { return model_; }
  HWND hwnd() const { return hwnd_; }
  // The control's window, or null.
  HWND control_hwnd(const Control& c) const;
  Control* control_of(HWND h) const;
  // The edit box's view, or null for another control.
  TextView* view(const Control& c) const;
  // Inserting, else overwriting, in the edit boxes (the Insert key).
  void set_insert_mode(bool inserting);
  // Shows the model's state of `c` in its control.
  void push(const Control& c);
  void show();
  void centre();
  // Makes the accelerators those of the menu's shortcuts and the model's hot keys.
  void sync_accelerators();
  // Handles what the message loop sees before it is dispatched (Tab and Enter, the copy keys,
  // the pointer over a button, the accelerators); true when taken.
  bool pre_translate(MSG& m);
  // Notes the control with the keyboard focus in the model.
  void note_focus();
  void refresh_status();
  // A box or dialog takes the input: no button shows the pointer over it.
  void clear_hover() { set_hover(hovered_, false); }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void build_controls();
  void build_menu();
  void build_status();
  void add_menu(HMENU to, const std::vector<std::unique_ptr<MenuEntry>>& entries);
  void command(int id, int code, HWND from);
  void text_edited(Control& c, HWND h);
  void draw_button(const DRAWITEMSTRUCT& d);
  void draw_status_item(const DRAWITEMSTRUCT& d);
  LRESULT colour(HDC dc, HWND h);
  void copy_history(HWND list, bool selected_only);
  void set_hover(HWND button, bool on);
  void click(Control& c);
  HFONT font(const std::string& face, int size);

  Window& model_;
  HWND hwnd_ = nullptr;
  HWND status_ = nullptr;
  HACCEL accel_ = nullptr;
  std::unordered_map<const Control*, HWND> controls_;
  std::unordered_map<HWND, Control*> by_hwnd_;
  std::unordered_map<const Control*, std::unique_ptr<TextView>> views_;
  std::map<std::pair<std::string, int>, HFONT> fonts_;
  std::unordered_map<const Control*, HBRUSH> brushes_;
  std::vector<const MenuEntry*> menu_items_;  // command kMenuBase + position
  std::unordered_map<const Control*, uint64_t> revisions_;
  std::vector<int> lit_;  // status items' lamps: 1 lit, 0 dark, -1 not drawn yet
  HWND hovered_ = nullptr;
  bool pushing_ = false;  // model to control: the control's notices must not write back
};

}  // namespace kv::tk::win32
