// What a toolkit backend provides: it shows the control model of model.h and feeds the user's
// actions back into it. The toolkit layer (toolkit.cpp) owns the model and calls these.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/toolkit/chart.h"
#include "app/toolkit/model.h"
#include "app/toolkit/progress.h"
#include "app/toolkit/settings.h"

namespace kv::tk {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* name() const = 0;

  // The definition of `w` is complete (_ENDWINDOW); build what shows it. `w` and its
  // controls stay at their address until the backend is destroyed.
  virtual void window_defined(Window& w) = 0;
  // The model of `c` changed (text, items, selection, enabled state): show the change.
  virtual void control_changed(Window& w, Control& c) = 0;
  // The window's own properties (its title) changed: show the change.
  virtual void window_changed(Window& w) = 0;
  // The model's focus of `w` moved to `c`.
  virtual void focus_changed(Window& w, Control& c) = 0;
  virtual void center(Window& w) = 0;
  // Shows the windows; with `nowait` false runs the message loop until the process ends (the
  // headless backend instead returns once its event queue is empty).
  virtual void activate(const std::vector<Window*>& windows, bool nowait) = 0;
  // Handles every pending event, then returns.
  virtual void process_messages() = 0;
  // Shows a box with an OK button; returns when it is closed.
  virtual void message_box(MessageKind kind, const std::string& text, const std::string& title) = 0;
  // The hot keys of `w` (a defined window) changed: they are w.hotkeys now.
  virtual void hotkeys_changed(Window& w) = 0;
  // `w` is released: its windows go; the model stays until the backend goes.
  virtual void window_released(Window& w) = 0;
  // `title` names the work in the progress window's title bar; `label` says what it does.
  virtual bool with_progress(const std::string& title, const std::string& label,
                             const std::function<bool(Progress&)>& work) = 0;
  // Asks the user for a file to save to, in a dialog over `owner`. `filters` name the kinds of
  // file offered ("Text (*.txt)"); `filter` is the one chosen at first and, on return, the one
  // the user chose. Returns the path, or an empty one when the user cancelled.
  virtual std::string choose_save_file(Window& owner, const std::string& title,
                                       const std::string& suggested,
                                       const std::vector<std::string>& filters, int& filter) = 0;
  // Shows `chart` in a window of its own over `owner`; a second chart replaces the first.
  virtual void show_chart(Window& owner, const Chart& chart) = 0;
  // The user's settings of `application` that outlive the process. The default keeps them in
  // memory.
  virtual std::unique_ptr<SettingsStore> open_settings(const std::string& application) {
    (void)application;
    return std::make_unique<MemorySettings>();
  }
  // `text` is about to become the text of the edit box `c` (through show_prepared): do the
  // slow part of showing it now, calling `report` with the share done (0 to 1) now and then;
  // when `report` returns false, stop and return false. The preparation applies when `c`'s
  // text next changes to this very buffer; `text` stays where it is until then.
  virtual bool prepare_text(Window& w, Control& c, const std::string& text,
                            const std::function<bool(double)>& report) {
    (void)w, (void)c, (void)text, (void)report;
    return true;
  }
  // What prepare_text made for `c` will not be shown.
  virtual void forget_prepared(Window& w, Control& c) { (void)w, (void)c; }
};

}  // namespace kv::tk
