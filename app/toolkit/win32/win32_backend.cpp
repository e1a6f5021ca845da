/*
 * Runs the toolkit's windows on Win32. window_defined makes one ToolkitWindow per model window and
 * keeps it in windows_; the other calls reach it through find and do nothing, or fall back to
 * owner(), when the window was not defined here. Messages come in through activate or
 * process_messages, and both hand them to dispatch, which offers them to the windows before the
 * system's own handling. Dialogs and boxes take their parent from owner(). The free functions at
 * the end create the backend and look up window handles.
 */
#include "app/toolkit/win32/win32_backend.h"

#include <commctrl.h>
#include <commdlg.h>

#include <memory>
#include <string>
#include <vector>

#include "app/toolkit/backend.h"
#include "app/toolkit/state.h"
#include "app/toolkit/toolkit.h"
#include "app/toolkit/win32/progress_window.h"
#include "app/toolkit/win32/registry_settings.h"
#include "app/toolkit/win32/toolkit_window.h"
#include "app/toolkit/win32/wide_text.h"
#include "base/process.h"

namespace kv::tk {

namespace win32 {
namespace {

// "Text (*.txt)" as the dialog's pair "Text (*.txt)\0*.txt\0"; a name without a pattern in
// parentheses offers every file.
std::wstring filter_pairs(const std::vector<std::string>& filters) {
  std::wstring out;
  for (const std::string& f : filters) {
    // The last parentheses count, so a label may hold others before its pattern. "Text (*.txt)"
    // gives "*.txt"; "Text ()" or a name without parentheses keeps "*.*".
    const size_t open = f.rfind('('), close = f.rfind(')');
    std::string pattern = "*.*";
    if (open != std::string::npos && close != std::string::npos && close > open + 1)
      pattern = f.substr(open + 1, close - open - 1);
    for (char& ch : pattern)
      if (ch == ' ') ch = ';';  // "*.txt *.csv" is "*.txt;*.csv" to the dialog
    out += wide(f);
    out += L'\0';
    out += wide(pattern);
    out += L'\0';
  }
  // Each string above ends with its own null; this extra one makes the double null by which the
  // dialog finds the end of the list.
  out += L'\0';
  return out;
}

class Win32Backend : public Backend {
 public:
  Win32Backend() = default;
  ~Win32Backend() override { windows_.clear(); }
  const char* name() const override { return "win32"; }

  void window_defined(Window& w) override {
    windows_.push_back(std::make_unique<ToolkitWindow>(w));
  }
  void control_changed(Window& w, Control& c) override {
    if (ToolkitWindow* tw = find(w)) tw->push(c);
  }
  void window_changed(Window& w) override {
    if (ToolkitWindow* tw = find(w)) SetWindowTextW(tw->hwnd(), wide(w.title).c_str());
  }
  void focus_changed(Window& w, Control& c) override {
    if (ToolkitWindow* tw = find(w))
      if (HWND h = tw->control_hwnd(c)) SetFocus(h);
  }
  void center(Window& w) override {
    if (ToolkitWindow* tw = find(w)) tw->centre();
  }
  void activate(const std::vector<Window*>& windows, bool nowait) override {
    for (Window* w : windows)
      if (ToolkitWindow* tw = find(*w)) tw->show();
    // With nowait the windows are only shown, and their messages wait until process_messages or a
    // later activate takes them.
    if (nowait) return;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) dispatch(m);
    // The loop ends only on a quit message, which nothing of the toolkit posts: the process
    // ends as the main window's release ends it.
    end_process(0);
  }
  void process_messages() override {
    MSG m;
    // Empties the queue without waiting. PeekMessageW returns WM_QUIT like any other message,
    // where GetMessageW would return 0, so the quit has to be tested for here.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        end_process(static_cast<int>(m.wParam));
        return;
      }
      dispatch(m);
    }
  }
  void message_box(MessageKind kind, const std::string& text, const std::string& title) override {
    const UINT icon = kind == MessageKind::Info   ? MB_ICONINFORMATION
                      : kind == MessageKind::Stop ? MB_ICONERROR
                                                  : 0;
    for (const auto& tw : windows_) tw->clear_hover();
    // MB_TASKMODAL disables the thread's other top-level windows even when owner() is null, so the
    // user cannot work in them behind the box.
    MessageBoxW(owner(), wide(text).c_str(), wide(title).c_str(),
                MB_OK | icon | MB_TASKMODAL | MB_SETFOREGROUND);
    // With no window manager nothing gives the keyboard back to the window.
    if (HWND o = owner()) SetForegroundWindow(o);
  }
  void hotkeys_changed(Window& w) override {
    if (ToolkitWindow* tw = find(w)) tw->sync_accelerators();
  }
  void window_released(Window& w) override {
    // Only hides: the ToolkitWindow stays in windows_, so find still returns it and a later
    // activate can show it again.
    if (ToolkitWindow* tw = find(w)) ShowWindow(tw->hwnd(), SW_HIDE);
  }
  bool with_progress(const std::string& title, const std::string& label,
                     const std::function<bool(Progress&)>& work) override {
    for (const auto& tw : windows_) tw->clear_hover();
    // A local, so the progress window is destroyed as soon as work returns or throws.
    ProgressWindow p(wide(title), wide(label), owner());
    return work(p);
  }
  std::string choose_save_file(Window& w, const std::string& title, const std::string& suggested,
                               const std::vector<std::string>& filters, int& filter) override {
    ToolkitWindow* tw = find(w);
    std::wstring file = wide(suggested);
    // The dialog writes the chosen path over the suggested one, so the buffer needs room for a
    // long path: "pump-costs.txt" has 14 characters and gets 32768. The zero fill also ends the
    // suggested name.
    file.resize(std::max<size_t>(file.size() + 1, 32768), L'\0');
    // Named variables, because the structure keeps bare pointers into both strings until the
    // dialog returns.
    const std::wstring pairs = filter_pairs(filters);
    const std::wstring caption = wide(title);
    OPENFILENAMEW o{};
    o.lStructSize = sizeof o;
    o.hwndOwner = tw ? tw->hwnd() : owner();
    o.lpstrFilter = filters.empty() ? nullptr : pairs.c_str();
    // The dialog counts filters from 1 and the toolkit from 0: filter 1 becomes 3 minus 1, that is
    // 2. An index outside the list selects the first.
    o.nFilterIndex = filter >= 0 && filter < static_cast<int>(filters.size())
                         ? static_cast<DWORD>(filter + 1)
                         : 1;
    o.lpstrFile = file.data();
    o.nMaxFile = static_cast<DWORD>(file.size());
    o.lpstrTitle = caption.c_str();
    // OFN_NOCHANGEDIR puts the current directory back after the user has browsed, so relative
    // paths used elsewhere keep their meaning.
    o.Flags =
        OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_EXPLORER;
    // Cancelling and a dialog error both give an empty path, and filter keeps the caller's value.
    if (!GetSaveFileNameW(&o)) return {};
    if (!filters.empty()) filter = static_cast<int>(o.nFilterIndex) - 1;
    // c_str() makes the conversion stop at the first null instead of taking in the whole buffer.
    return narrow(file.c_str());
  }
  void show_chart(Window& w, const Chart& chart) override {
    // No charting library ships for this build: the box says so, and where the numbers are.
    (void)chart;
    ToolkitWindow* tw = find(w);
    MessageBoxW(tw ? tw->hwnd() : owner(),
                L"The cost chart is not available on Windows. Save Results writes the costs "
                L"of every combination, which any spreadsheet can chart.",
                L"Cost Chart", MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
  }
  std::unique_ptr<SettingsStore> open_settings(const std::string& application) override {
    return open_registry_settings(application);
  }

  bool prepare_text(Window& w, Control& c, const std::string& text,
                    const std::function<bool(double)>& report) override {
    ToolkitWindow* tw = find(w);
    TextView* v = tw ? tw->view(c) : nullptr;
    // A control without a text view has nothing to prepare, which counts as success.
    return v ? v->prepare(text, report) : true;
  }
  void forget_prepared(Window& w, Control& c) override {
    ToolkitWindow* tw = find(w);
    if (TextView* v = tw ? tw->view(c) : nullptr) v->forget_prepared();
  }

  ToolkitWindow* find(const Window& w) const {
    // Matches by the model's address, not by name or title, so a Window must stay where it was
    // when it was defined.
    for (const auto& tw : windows_)
      if (&tw->model() == &w) return tw.get();
    return nullptr;
  }

 private:
  // The window boxes and dialogs belong to: the active toolkit window, else the first shown.
  HWND owner() const {
    // The active window may be one that is not in windows_, such as a dialog, or null. Then the
    // first visible window in order of definition is used, and null means a box without an owner.
    HWND active = GetActiveWindow();
    for (const auto& tw : windows_)
      if (tw->hwnd() == active) return active;
    for (const auto& tw : windows_)
      if (IsWindowVisible(tw->hwnd())) return tw->hwnd();
    return nullptr;
  }
  void dispatch(MSG& m) {
    // The first window to take the message ends its journey: it is neither translated nor
    // dispatched, so a key used as a shortcut does not also reach a control. Focus is noted after
    // the handling, because that is what may have moved it.
    for (const auto& tw : windows_)
      if (tw->pre_translate(m)) {
        tw->note_focus();
        return;
      }
    TranslateMessage(&m);
    DispatchMessageW(&m);
    for (const auto& tw : windows_) tw->note_focus();
  }

  std::vector<std::unique_ptr<ToolkitWindow>> windows_;
};

Win32Backend* win32_backend() {
  State* s = process().layers.find<State>(Layer::Toolkit);
  // The name check is what makes the cast below valid: the state may hold another backend, or none
  // yet.
  if (!s || !s->backend || std::string_view(s->backend->name()) != "win32") return nullptr;
  return static_cast<Win32Backend*>(s->backend.get());
}

}  // namespace

HWND window_hwnd(std::string_view window) {
  Win32Backend* b = win32_backend();
  Window* w = find_window(window);
  ToolkitWindow* tw = b && w ? b->find(*w) : nullptr;
  return tw ? tw->hwnd() : nullptr;
}

HWND control_hwnd(std::string_view window, std::string_view control) {
  Win32Backend* b = win32_backend();
  Window* w = find_window(window);
  Control* c = find_control(window, control);
  ToolkitWindow* tw = b && w ? b->find(*w) : nullptr;
  return tw && c ? tw->control_hwnd(*c) : nullptr;
}

}  // namespace win32

std::unique_ptr<Backend> make_win32_backend() {
  // The common control classes have to be registered before a window of such a class is created,
  // so this precedes the backend.
  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = sizeof icc;
  icc.dwICC = ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&icc);
  return std::make_unique<win32::Win32Backend>();
}

void use_win32_at_init() {
  use_at_init([](std::string& why) -> std::unique_ptr<Backend> {
    // Without a desktop to draw on no window can be made: say so instead of failing later.
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!probe) {
      // GetLastError is read straight after the failed call, before another API call can replace
      // the code.
      why = "no window can be made on this desktop (error " + std::to_string(GetLastError()) + ")";
      return nullptr;
    }
    DestroyWindow(probe);
    return make_win32_backend();
  });
}

}  // namespace kv::tk
