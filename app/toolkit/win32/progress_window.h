// The progress of a long run: after half a second a window over the owner with the label, a
// bar and Cancel; the owner takes no input while it shows, and keeps being painted.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "app/toolkit/progress.h"

namespace kv::tk::win32 {

class ProgressWindow : public Progress {
 public:
  // `owner` may be null; `title` and `label` are shown once the window shows.
  ProgressWindow(std::wstring title, std::wstring label, HWND owner);
  ~ProgressWindow() override;
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;
  bool report(double fraction) override;
  // The progress window once shown, else null (for the window's tests).
  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  void open();

  std::wstring title_, label_;
  HWND owner_;
  HWND hwnd_ = nullptr, bar_ = nullptr;
  bool owner_was_enabled_ = false;
  HWND focus_ = nullptr;  // the owner's control with the keyboard before the window showed
  int64_t start_ = 0, last_ = 0;
  bool cancelled_ = false;
};

}  // namespace kv::tk::win32
