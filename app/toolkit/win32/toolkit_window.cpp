#include "app/toolkit/win32/toolkit_window.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>

#include "app/toolkit/state.h"
#include "app/toolkit/toolkit.h"
#include "app/toolkit/win32/accessible.h"
#include "app/toolkit/win32/clipboard.h"
#include "app/toolkit/win32/wide_text.h"

namespace kv::tk::win32 {

namespace {

constexpr wchar_t kClass[] = L"KvToolkitWindow";
constexpr int kControlBase = 100;   // control ids: kControlBase + position in the model
constexpr int kMenuBase = 1000;     // menu items: kMenuBase + position in menu_items_
constexpr int kHotKeyBase = 20000;  // hot keys: kHotKeyBase + position in the model
constexpr int kStatusId = 90;
constexpr int kCopyId = 30001, kCopyAllId = 30002;
constexpr UINT_PTR kClockTimer = 1, kLampTimer = 2;

COLORREF rgb(const Rgb& c) { return RGB(c.r, c.g, c.b); }

bool has_lamp(StatusKind k) {
  return k == StatusKind::NumLock || k == StatusKind::CapsLock || k == StatusKind::Insert;
}

bool key_lit(StatusKind k) {
  switch (k) {
    case StatusKind::NumLock:
      return (GetKeyState(VK_NUMLOCK) & 1) != 0;
    case StatusKind::CapsLock:
      return (GetKeyState(VK_CAPITAL) & 1) != 0;
    case StatusKind::Insert:
      return !state().insert_mode;  // the key's toggle is on while overwriting
    default:
      return false;
  }
}

void press_key(WORD vk) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

// "Ctrl+Shift+S" as an accelerator entry; false for a key this table does not know.
bool parse_key(std::string_view text, ACCEL& a) {
  a.fVirt = FVIRTKEY;
  a.key = 0;
  while (!text.empty()) {
    const size_t plus = text.find('+', 1);
    std::string part(text.substr(0, plus));
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    for (char& ch : part) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (part == "CTRL") {
      a.fVirt |= FCONTROL;
    } else if (part == "SHIFT") {
      a.fVirt |= FSHIFT;
    } else if (part == "ALT") {
      a.fVirt |= FALT;
    } else if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
      a.key = static_cast<WORD>(part[0]);
    } else if (part.size() >= 2 && part[0] == 'F' && std::atoi(part.c_str() + 1) >= 1 &&
               std::atoi(part.c_str() + 1) <= 24) {
      a.key = static_cast<WORD>(VK_F1 + std::atoi(part.c_str() + 1) - 1);
    } else if (part == "DEL" || part == "DELETE") {
      a.key = VK_DELETE;
    } else if (part == "INS" || part == "INSERT") {
      a.key = VK_INSERT;
    } else {
      return false;
    }
  }
  return a.key != 0;
}

bool ctrl_down() { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; }
bool shift_down() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }
bool alt_down() { return (GetKeyState(VK_MENU) & 0x8000) != 0; }

std::wstring window_text(HWND h) {
  const int n = GetWindowTextLengthW(h);
  std::wstring t(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(h, t.data(), n + 1);
  t.resize(static_cast<size_t>(std::max(got, 0)));
  return t;
}

void register_class() {
  static bool done = false;
  if (done) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcW;  // replaced per window once its object is known
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  wc.hIconSm = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                             IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  wc.hbrBackground = nullptr;
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
  done = true;
}

}  // namespace

ToolkitWindow::ToolkitWindow(Window& model) : model_(model) {
  register_class();
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  if (model.minimize_box) style |= WS_MINIMIZEBOX;
  if (model.sizable) style |= WS_THICKFRAME | (model.maximize_box ? WS_MAXIMIZEBOX : 0);
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClass, wide(model.title).c_str(), style, model.col,
                          model.row, model.width, model.height, nullptr, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  if (!hwnd_) return;
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ToolkitWindow::proc));
  build_menu();
  build_controls();
  build_status();
  set_insert_mode(state().insert_mode);
  sync_accelerators();
}

ToolkitWindow::~ToolkitWindow() {
  views_.clear();  // before their parent goes
  if (hwnd_) {
    KillTimer(hwnd_, kClockTimer);
    KillTimer(hwnd_, kLampTimer);
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    DestroyWindow(hwnd_);
  }
  if (accel_) DestroyAcceleratorTable(accel_);
  for (auto& [key, f] : fonts_) DeleteObject(f);
  for (auto& [c, b] : brushes_) DeleteObject(b);
}

HWND ToolkitWindow::control_hwnd(const Control& c) const {
  auto it = controls_.find(&c);
  return it == controls_.end() ? nullptr : it->second;
}

TextView* ToolkitWindow::view(const Control& c) const {
  auto it = views_.find(&c);
  return it == views_.end() ? nullptr : it->second.get();
}

void ToolkitWindow::set_insert_mode(bool inserting) {
  for (auto& [c, v] : views_) v->set_overwrite(!inserting);
  refresh_status();
}

Control* ToolkitWindow::control_of(HWND h) const {
  auto it = by_hwnd_.find(h);
  return it == by_hwnd_.end() ? nullptr : it->second;
}

HFONT ToolkitWindow::font(const std::string& face, int size) {
  auto key = std::make_pair(face, size);
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  HDC dc = GetDC(nullptr);
  const int height = -MulDiv(size, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(nullptr, dc);
  HFONT f = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                        DEFAULT_PITCH | FF_SWISS, wide(face).c_str());
  fonts_[key] = f;
  return f;
}

void ToolkitWindow::build_controls() {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  for (size_t i = 0; i < model_.controls.size(); ++i) {
    Control& c = *model_.controls[i];
    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD ex = 0;
    int height = c.height;
    switch (c.kind) {
      case ControlKind::Label:
        style |= SS_LEFT | SS_NOPREFIX;
        break;
      case ControlKind::TextBox:
        cls = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL;
        ex = WS_EX_CLIENTEDGE;
        break;
      case ControlKind::OwnerButton:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_OWNERDRAW | BS_NOTIFY;
        break;
      case ControlKind::EditBox:
        break;  // a view of the window's own, below
      case ControlKind::Combo:
        cls = L"COMBOBOX";
        style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
        height = 24 + std::max(c.list_height, 40);  // the height of the open list
        break;
      case ControlKind::ListBox:
        cls = L"LISTBOX";
        style |= WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
        ex = WS_EX_CLIENTEDGE;
        break;
    }
    if (c.kind == ControlKind::EditBox) {
      // The view edits the model's text in place: a run's text is held once, not twice.
      const RECT where{c.col, c.row, c.col + c.width, c.row + c.height};
      auto v = std::make_unique<TextView>(hwnd_, kControlBase + static_cast<int>(i), where,
                                          font(c.font, c.font_size), rgb(c.background),
                                          rgb(c.foreground), &c.text);
      if (HWND h = v->hwnd()) {
        controls_[&c] = h;
        by_hwnd_[h] = &c;
        revisions_[&c] = c.text_revision;
        views_[&c] = std::move(v);
      }
      continue;
    }
    HWND h = CreateWindowExW(ex, cls, L"", style, c.col, c.row, c.width, height, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kControlBase + i)), inst,
                             nullptr);
    if (!h) continue;
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font(c.font, c.font_size)), FALSE);
    if (c.kind == ControlKind::TextBox && c.max_length > 0)
      SendMessageW(h, EM_SETLIMITTEXT, static_cast<WPARAM>(c.max_length), 0);
    if (c.kind == ControlKind::EditBox) SendMessageW(h, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    if (!c.own_colours) brushes_[&c] = CreateSolidBrush(rgb(c.background));
    controls_[&c] = h;
    by_hwnd_[h] = &c;
    revisions_[&c] = ~uint64_t{0};
  }
  for (auto& cp : model_.controls) push(*cp);
}

void ToolkitWindow::push(const Control& c) {
  HWND h = control_hwnd(c);
  if (!h) return;
  pushing_ = true;
  EnableWindow(h, c.enabled);
  set_accessible_name(h, wide(model_.accessible_name(c)), wide(c.accessible_description));
  switch (c.kind) {
    case ControlKind::Label:
    case ControlKind::OwnerButton:
      if (window_text(h) != wide(c.caption)) SetWindowTextW(h, wide(c.caption).c_str());
      break;
    case ControlKind::TextBox:
      if (narrow(window_text(h)) != c.text) SetWindowTextW(h, wide(c.text).c_str());
      break;
    case ControlKind::EditBox: {
      // Read back only when the toolkit replaced the text; a change of the enabled state leaves
      // caret and view where they are.
      uint64_t& seen = revisions_[&c];
      if (seen != c.text_revision) {
        seen = c.text_revision;
        if (TextView* v = view(c)) v->reload();
      }
      break;
    }
    case ControlKind::Combo: {
      const int n = static_cast<int>(SendMessageW(h, CB_GETCOUNT, 0, 0));
      bool same = n == static_cast<int>(c.items.size());
      if (!same) {
        SendMessageW(h, CB_RESETCONTENT, 0, 0);
        for (const std::string& s : c.items)
          SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(s).c_str()));
      }
      SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(c.selected - 1), 0);
      break;
    }
    case ControlKind::ListBox: {
      // Lines are only ever appended or all removed: add what is new, else start again.
      int n = static_cast<int>(SendMessageW(h, LB_GETCOUNT, 0, 0));
      if (n > static_cast<int>(c.items.size())) {
        SendMessageW(h, LB_RESETCONTENT, 0, 0);
        n = 0;
      }
      SendMessageW(h, WM_SETREDRAW, FALSE, 0);
      for (size_t i = static_cast<size_t>(n); i < c.items.size(); ++i)
        SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(c.items[i]).c_str()));
      SendMessageW(h, WM_SETREDRAW, TRUE, 0);
      SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(c.selected - 1), 0);
      InvalidateRect(h, nullptr, TRUE);
      break;
    }
  }
  pushing_ = false;
}

void ToolkitWindow::add_menu(HMENU to, const std::vector<std::unique_ptr<MenuEntry>>& entries) {
  const std::vector<std::string> shown = with_mnemonics(entries);
  for (size_t i = 0; i < entries.size(); ++i) {
    const MenuEntry& e = *entries[i];
    if (e.popup) {
      HMENU sub = CreatePopupMenu();
      add_menu(sub, e.items);
      AppendMenuW(to, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub),
                  wide(shown[i]).c_str());
      continue;
    }
    std::string text = shown[i];
    if (!e.shortcut.empty()) text += "\t" + e.shortcut;
    AppendMenuW(to, MF_STRING, static_cast<UINT_PTR>(kMenuBase + menu_items_.size()),
                wide(text).c_str());
    menu_items_.push_back(&e);
  }
}

void ToolkitWindow::build_menu() {
  if (model_.menu.empty()) return;
  HMENU bar = CreateMenu();
  add_menu(bar, model_.menu);
  SetMenu(hwnd_, bar);
}

void ToolkitWindow::build_status() {
  if (model_.statusbar.empty()) return;
  status_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd_,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusId)),
                            GetModuleHandleW(nullptr), nullptr);
  if (!status_) return;
  SendMessageW(status_, WM_SETFONT,
               reinterpret_cast<WPARAM>(font(model_.status_font, model_.status_font_size)), FALSE);
  lit_.assign(model_.status.size(), -1);
  SetTimer(hwnd_, kClockTimer, 1000, nullptr);
  SetTimer(hwnd_, kLampTimer, 250, nullptr);
  SendMessageW(hwnd_, WM_SIZE, 0, 0);
  refresh_status();
}

void ToolkitWindow::refresh_status() {
  if (!status_) return;
  for (size_t i = 0; i < model_.status.size(); ++i) {
    StatusItem& item = model_.status[i];
    if (item.kind == StatusKind::Clock) item.text = clock_text(item);
    const WPARAM part = static_cast<WPARAM>(i);
    if (has_lamp(item.kind)) {
      const bool now = key_lit(item.kind);
      if (lit_[i] != static_cast<int>(now)) {
        lit_[i] = now;
        // Drawn by the window: a lamp and the key's name.
        SendMessageW(status_, SB_SETTEXTW, part | SBT_OWNERDRAW, static_cast<LPARAM>(i + 1));
        InvalidateRect(status_, nullptr, FALSE);
      }
    } else {
      const std::wstring t = wide(item.text);
      std::wstring was(
          static_cast<size_t>(LOWORD(SendMessageW(status_, SB_GETTEXTLENGTHW, part, 0))), L'\0');
      if (!was.empty())
        SendMessageW(status_, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(was.data()));
      if (was.size() > 0 && was.back() == L'\0') was.pop_back();
      if (was != t) SendMessageW(status_, SB_SETTEXTW, part, reinterpret_cast<LPARAM>(t.c_str()));
    }
  }
}

void ToolkitWindow::sync_accelerators() {
  if (accel_) DestroyAcceleratorTable(accel_);
  accel_ = nullptr;
  std::vector<ACCEL> table;
  for (size_t i = 0; i < menu_items_.size(); ++i) {
    ACCEL a{};
    if (!menu_items_[i]->shortcut.empty() && parse_key(menu_items_[i]->shortcut, a)) {
      a.cmd = static_cast<WORD>(kMenuBase + i);
      table.push_back(a);
    }
  }
  // Hot keys come first, as the toolkit's lookup of a key does.
  std::vector<ACCEL> hot;
  for (size_t i = 0; i < model_.hotkeys.size(); ++i) {
    ACCEL a{};
    if (parse_key(model_.hotkeys[i].key, a)) {
      a.cmd = static_cast<WORD>(kHotKeyBase + i);
      hot.push_back(a);
    }
  }
  table.insert(table.begin(), hot.begin(), hot.end());
  if (!table.empty())
    accel_ = CreateAcceleratorTableW(table.data(), static_cast<int>(table.size()));
}

void ToolkitWindow::show() {
  if (!hwnd_) return;
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
  if (Control* c = model_.find(model_.focus))
    if (HWND h = control_hwnd(*c)) SetFocus(h);
}

void ToolkitWindow::centre() {
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  SetWindowPos(hwnd_, nullptr, area.left + (area.right - area.left - model_.width) / 2,
               area.top + (area.bottom - area.top - model_.height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ToolkitWindow::note_focus() {
  HWND f = GetFocus();
  // A combo box's focus may sit in its own child.
  for (HWND h = f; h && h != hwnd_; h = GetParent(h))
    if (Control* c = control_of(h)) {
      model_.focus = c->name;
      return;
    }
}

void ToolkitWindow::click(Control& c) {
  if (!c.enabled) return;
  const Value action = c.action;  // the action may change the control
  run_action(action);
}

bool ToolkitWindow::pre_translate(MSG& m) {
  if (m.hwnd != hwnd_ && !IsChild(hwnd_, m.hwnd)) return false;
  Control* c = nullptr;
  for (HWND h = m.hwnd; h && h != hwnd_ && !c; h = GetParent(h)) c = control_of(h);
  if (m.message == WM_MOUSEMOVE && c && c->kind == ControlKind::OwnerButton) {
    set_hover(m.hwnd, true);
    return false;
  }
  if (m.message == WM_MOUSELEAVE && m.hwnd == hovered_) {
    set_hover(m.hwnd, false);
    return false;
  }
  if (accel_ && TranslateAcceleratorW(hwnd_, accel_, &m)) return true;
  if (m.message != WM_KEYDOWN) return false;
  const WPARAM key = m.wParam;
  if (key == VK_INSERT && !ctrl_down() && !shift_down()) {
    State& s = state();
    s.insert_mode = !s.insert_mode;
    set_insert_mode(s.insert_mode);
    return true;
  }
  if (key == VK_TAB && !ctrl_down() && !alt_down()) {
    // Tab and Shift+Tab move in the model's order, out of the edit box too (Ctrl+Tab types a
    // tab there).
    model_.focus = c ? c->name : model_.focus;
    if (Control* next = model_.next_focus(shift_down()))
      if (HWND h = control_hwnd(*next)) {
        SetFocus(h);
        if (next->kind == ControlKind::TextBox) SendMessageW(h, EM_SETSEL, 0, -1);
      }
    return true;
  }
  if (key == VK_TAB && ctrl_down() && c && c->kind == ControlKind::EditBox) {
    if (TextView* v = view(*c)) v->type_text("\t");
    return true;
  }
  if (key == VK_RETURN && !alt_down() && c) {
    if (c->kind == ControlKind::EditBox) return false;  // a new line
    if (c->kind == ControlKind::Combo && SendMessageW(control_hwnd(*c), CB_GETDROPPEDSTATE, 0, 0))
      return false;  // Enter closes the open list
    if (c->kind == ControlKind::OwnerButton) {
      click(*c);
      return true;
    }
    if (Control* d = model_.default_button()) {
      click(*d);
      return true;
    }
    return false;
  }
  if (key == 'A' && ctrl_down() && c && c->kind == ControlKind::TextBox) {
    SendMessageW(control_hwnd(*c), EM_SETSEL, 0, -1);
    return true;
  }
  if (key == 'C' && ctrl_down() && c && c->kind == ControlKind::ListBox) {
    copy_history(control_hwnd(*c), true);
    return true;
  }
  if (key == VK_F10 && !shift_down() && GetMenu(hwnd_)) {
    SendMessageW(hwnd_, WM_SYSCOMMAND, SC_KEYMENU, 0);
    return true;
  }
  return false;
}

void ToolkitWindow::set_hover(HWND button, bool on) {
  if (on == (hovered_ == button)) return;
  HWND was = hovered_;
  hovered_ = on ? button : nullptr;
  if (was) InvalidateRect(was, nullptr, FALSE);
  if (on) {
    TRACKMOUSEEVENT t{};
    t.cbSize = sizeof t;
    t.dwFlags = TME_LEAVE;
    t.hwndTrack = button;
    TrackMouseEvent(&t);
    InvalidateRect(button, nullptr, FALSE);
  }
}

void ToolkitWindow::copy_history(HWND list, bool selected_only) {
  // The selected line, or every line when none is selected (or all are asked for).
  const int sel = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
  std::wstring out;
  auto line = [list](int i) {
    std::wstring t(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
    const LRESULT n = SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(t.data()));
    t.resize(static_cast<size_t>(std::max<LRESULT>(n, 0)));
    return t;
  };
  if (selected_only && sel >= 0) {
    out = line(sel);
  } else {
    const int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      if (i) out += L"\r\n";
      out += line(i);
    }
  }
  copy_to_clipboard(hwnd_, out);
}

void ToolkitWindow::text_edited(Control& c, HWND h) {
  if (pushing_) return;
  const std::string now = narrow(window_text(h));
  const std::string kept = apply_text_rules(c, now);
  if (kept != now) {
    // Removed at once: the caret goes after what stays of the text before it.
    DWORD caret = 0;
    SendMessageW(h, EM_GETSEL, 0, reinterpret_cast<LPARAM>(&caret));
    const std::wstring all = window_text(h);
    const std::wstring before = wide(apply_text_rules(
        c, narrow(std::wstring_view(all).substr(0, std::min<size_t>(caret, all.size())))));
    const std::wstring shown = wide(kept);
    pushing_ = true;
    SetWindowTextW(h, shown.c_str());
    const WPARAM at = std::min(before.size(), shown.size());
    SendMessageW(h, EM_SETSEL, at, static_cast<LPARAM>(at));
    pushing_ = false;
  }
  c.text = kept;
}

void ToolkitWindow::command(int id, int code, HWND from) {
  if (id == kCopyId || id == kCopyAllId) {
    for (auto& [cp, h] : controls_)
      if (cp->kind == ControlKind::ListBox) copy_history(h, id == kCopyId);
    return;
  }
  if (id >= kHotKeyBase) {
    const size_t i = static_cast<size_t>(id - kHotKeyBase);
    if (i < model_.hotkeys.size()) {
      const Value action = model_.hotkeys[i].action;  // the action may free the hot key
      run_action(action);
    }
    return;
  }
  if (id >= kMenuBase) {
    const size_t i = static_cast<size_t>(id - kMenuBase);
    if (i < menu_items_.size()) run_action(menu_items_[i]->action);
    return;
  }
  Control* c = control_of(from);
  if (!c) return;
  switch (c->kind) {
    case ControlKind::TextBox:
      if (code == EN_CHANGE) text_edited(*c, from);
      break;
    case ControlKind::OwnerButton:
      if (code == BN_CLICKED) click(*c);
      break;
    case ControlKind::Combo:
      if (code == CBN_SELCHANGE && !pushing_)
        c->selected = static_cast<int>(SendMessageW(from, CB_GETCURSEL, 0, 0)) + 1;
      break;
    case ControlKind::ListBox:
      if (code == LBN_SELCHANGE && !pushing_)
        c->selected = static_cast<int>(SendMessageW(from, LB_GETCURSEL, 0, 0)) + 1;
      break;
    default:
      break;
  }
}

void ToolkitWindow::draw_button(const DRAWITEMSTRUCT& d) {
  Control* c = control_of(d.hwndItem);
  RECT r = d.rcItem;
  const bool down = (d.itemState & ODS_SELECTED) != 0;
  const bool disabled = (d.itemState & ODS_DISABLED) != 0;
  const bool hover = d.hwndItem == hovered_ && !disabled;
  // The face lights up under the pointer, with a frame in the highlight colour.
  const COLORREF face = hover ? RGB(204, 228, 247) : GetSysColor(COLOR_BTNFACE);
  HBRUSH b = CreateSolidBrush(face);
  FillRect(d.hDC, &r, b);
  DeleteObject(b);
  DrawEdge(d.hDC, &r, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  if (hover) {
    RECT in = r;
    InflateRect(&in, -2, -2);
    HBRUSH frame = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
    FrameRect(d.hDC, &in, frame);
    DeleteObject(frame);
  }
  SetBkMode(d.hDC, TRANSPARENT);
  SetTextColor(d.hDC, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
  if (c) SelectObject(d.hDC, font(c->font, c->font_size));
  RECT t = r;
  if (down) OffsetRect(&t, 1, 1);
  const std::wstring text = window_text(d.hwndItem);
  DrawTextW(d.hDC, text.c_str(), -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (d.itemState & ODS_FOCUS) {
    RECT f = r;
    InflateRect(&f, -4, -4);
    DrawFocusRect(d.hDC, &f);
  }
}

void ToolkitWindow::draw_status_item(const DRAWITEMSTRUCT& d) {
  const size_t i = static_cast<size_t>(d.itemData) - 1;
  if (i >= model_.status.size()) return;
  RECT r = d.rcItem;
  const int size = 11;
  const int top = r.top + (r.bottom - r.top - size) / 2;
  HBRUSH lamp = CreateSolidBrush(lit_[i] == 1 ? RGB(20, 190, 20) : RGB(120, 120, 120));
  HGDIOBJ old_brush = SelectObject(d.hDC, lamp);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(40, 40, 40));
  HGDIOBJ old_pen = SelectObject(d.hDC, pen);
  Ellipse(d.hDC, r.left + 3, top, r.left + 3 + size, top + size);
  SelectObject(d.hDC, old_brush);
  SelectObject(d.hDC, old_pen);
  DeleteObject(lamp);
  DeleteObject(pen);
  SetBkMode(d.hDC, TRANSPARENT);
  RECT t = r;
  t.left += size + 8;
  const std::wstring text = wide(model_.status[i].text);
  DrawTextW(d.hDC, text.c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

LRESULT ToolkitWindow::colour(HDC dc, HWND h) {
  Control* c = control_of(h);
  if (!c || c->own_colours) return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  const bool greyed = !IsWindowEnabled(h) && c->kind != ControlKind::Label;
  SetTextColor(dc, greyed ? RGB(109, 109, 109) : rgb(c->foreground));
  if (greyed) {
    SetBkColor(dc, RGB(240, 240, 240));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
  }
  SetBkColor(dc, rgb(c->background));
  return reinterpret_cast<LRESULT>(brushes_[c]);
}

LRESULT CALLBACK ToolkitWindow::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<ToolkitWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  if (!self) return DefWindowProcW(h, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT ToolkitWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      command(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
      return 0;
    case WM_DRAWITEM: {
      const auto& d = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      if (d.CtlType == ODT_BUTTON) draw_button(d);
      if (d.hwndItem == status_) draw_status_item(d);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return colour(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd_, &r);
      HBRUSH b = CreateSolidBrush(rgb(model_.background));
      FillRect(reinterpret_cast<HDC>(wp), &r, b);
      DeleteObject(b);
      return 1;
    }
    case WM_SIZE:
      if (status_) {
        SendMessageW(status_, WM_SIZE, 0, 0);
        RECT r;
        GetClientRect(status_, &r);
        // The first item takes the width the others leave.
        std::vector<int> edges(model_.status.size());
        int right = r.right;
        for (size_t i = edges.size(); i-- > 0;) {
          edges[i] = i + 1 == edges.size() ? -1 : right;
          if (i > 0) right -= model_.status[i].width;
        }
        if (!edges.empty())
          SendMessageW(status_, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
      }
      return 0;
    case WM_TIMER:
      refresh_status();
      return 0;
    case WM_ACTIVATE:
      // Back in the window, the keyboard goes to the control that had it.
      if (LOWORD(wp) != WA_INACTIVE)
        if (Control* c = model_.find(model_.focus))
          if (HWND h = control_hwnd(*c); h && IsWindowEnabled(h)) {
            SetFocus(h);
            return 0;
          }
      break;
    case WM_CONTEXTMENU: {
      Control* c = control_of(reinterpret_cast<HWND>(wp));
      if (!c || c->kind != ControlKind::ListBox) break;
      HMENU m = CreatePopupMenu();
      AppendMenuW(m, MF_STRING, kCopyId, L"&Copy\tCtrl+C");
      AppendMenuW(m, MF_STRING, kCopyAllId, L"Copy &All");
      POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (p.x == -1 && p.y == -1) GetCursorPos(&p);  // from the keyboard
      TrackPopupMenu(m, TPM_RIGHTBUTTON, p.x, p.y, 0, hwnd_, nullptr);
      DestroyMenu(m);
      return 0;
    }
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMHDR*>(lp);
      if (n->hwndFrom == status_ && n->code == NM_CLICK) {
        // A click on a key's item toggles the key.
        const auto* mouse = reinterpret_cast<const NMMOUSE*>(lp);
        const size_t i = static_cast<size_t>(mouse->dwItemSpec);
        if (i < model_.status.size()) {
          const StatusKind k = model_.status[i].kind;
          if (k == StatusKind::NumLock) press_key(VK_NUMLOCK);
          if (k == StatusKind::CapsLock) press_key(VK_CAPITAL);
          if (k == StatusKind::Insert) {
            state().insert_mode = !state().insert_mode;
            set_insert_mode(state().insert_mode);
          }
          refresh_status();
        }
      }
      return 0;
    }
    case WM_CLOSE:
      // The close box releases the window; for the main window that ends the process.
      release_window(model_);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace kv::tk::win32
