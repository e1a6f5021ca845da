/*
 * Tells the user how far a long run has come and lets them cancel it. The run drives everything
 * through report(): it opens the window once the delay has passed, moves the bar and handles
 * waiting messages, among which proc() finds Cancel or the close box and sets cancelled_. The
 * return value of report() passes that on to the run, and the destructor gives the owner back its
 * state.
 */
#include "app/toolkit/win32/progress_window.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/clock.h"

namespace kv::tk::win32 {

namespace {

// Work shorter than this shows no window.
constexpr int64_t kProgressDelayMs = 500;
// Messages are handled at most this often while the work runs.
constexpr int64_t kProgressPaintMs = 40;
constexpr wchar_t kClass[] = L"KvProgressWindow";
constexpr int kWidth = 380, kHeight = 140;

}  // namespace

ProgressWindow::ProgressWindow(std::wstring title, std::wstring label, HWND owner)
    : title_(std::move(title)), label_(std::move(label)), owner_(owner) {
  start_ = last_ = platform::monotonic_ms();
}

ProgressWindow::~ProgressWindow() {
  if (!hwnd_) return;
  // The owner is enabled before the window goes: destroying the window while its owner is still
  // disabled would make the system activate some other window.
  if (owner_) EnableWindow(owner_, owner_was_enabled_);
  // With the pointer cleared, messages sent by DestroyWindow take the default path in proc().
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  DestroyWindow(hwnd_);
  if (owner_) {
    // Disabling the owner took its keyboard focus: the control that had it gets it back.
    SetForegroundWindow(owner_);
    SetActiveWindow(owner_);
    if (focus_ && IsWindow(focus_) && IsWindowEnabled(focus_)) SetFocus(focus_);
  }
}

LRESULT CALLBACK ProgressWindow::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  if (self && ((msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) || msg == WM_CLOSE)) {
    // Cancelling sets the flag alone; the window stays until the destructor runs.
    self->cancelled_ = true;
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

void ProgressWindow::open() {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &ProgressWindow::proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(1));
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kClass;
    registered = RegisterClassExW(&wc) != 0;
  }
  RECT o{0, 0, kWidth, kHeight};
  if (owner_) GetWindowRect(owner_, &o);
  // Centred on the owner: one from 100 to 900 gives x = 100 + (800 - 380) / 2 = 310. Without an
  // owner the rectangle has the window's own size, which puts it at 0, 0.
  const int x = o.left + (o.right - o.left - kWidth) / 2;
  const int y = o.top + (o.bottom - o.top - kHeight) / 2;
  hwnd_ = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, kClass, title_.c_str(),
                          WS_POPUP | WS_CAPTION | WS_SYSMENU, x, y, kWidth, kHeight, owner_,
                          nullptr, inst, nullptr);
  if (!hwnd_) return;
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  HFONT f = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  if (owner_)
    if (auto of = reinterpret_cast<HFONT>(SendMessageW(owner_, WM_GETFONT, 0, 0))) f = of;
  HWND text = CreateWindowExW(0, L"STATIC", label_.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 14,
                              12, kWidth - 40, 20, hwnd_, nullptr, inst, nullptr);
  bar_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 14, 38, kWidth - 40, 18,
                         hwnd_, nullptr, inst, nullptr);
  SendMessageW(bar_, PBM_SETRANGE32, 0, 1000);
  HWND cancel = CreateWindowExW(
      0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
      kWidth - 26 - 90, 66, 90, 26, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)),
      inst, nullptr);
  for (HWND c : {text, cancel}) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
  // Modal: the owner takes no clicks while the window shows.
  focus_ = GetFocus();
  // EnableWindow returns nonzero when the window was already disabled, hence the negation; an
  // owner that was disabled before stays so after the destructor.
  if (owner_) owner_was_enabled_ = !EnableWindow(owner_, FALSE);
  ShowWindow(hwnd_, SW_SHOW);
  SetFocus(cancel);
}

bool ProgressWindow::report(double fraction) {
  const int64_t now = platform::monotonic_ms();
  // A fraction of 1.0 passes the limit, so the bar reaches its end even right after another
  // report.
  if (now - last_ < kProgressPaintMs && fraction < 1.0) return !cancelled_;
  last_ = now;
  if (!hwnd_ && now - start_ >= kProgressDelayMs) open();
  if (hwnd_)
    SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(std::clamp(fraction, 0.0, 1.0) * 1000), 0);
  MSG m;
  // Before the window shows only painting is done: the user's clicks wait for the end of the
  // run. Once it shows, input reaches it (the owner is disabled), Escape and Enter cancel.
  const UINT filter = hwnd_ ? PM_REMOVE : PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE;
  while (PeekMessageW(&m, nullptr, 0, 0, filter)) {
    if (m.message == WM_QUIT) {
      // The quit message is posted again for the outer message loop, and leaving this loop keeps
      // it from being taken here a second time.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (hwnd_ && IsDialogMessageW(hwnd_, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return !cancelled_;
}

}  // namespace kv::tk::win32
