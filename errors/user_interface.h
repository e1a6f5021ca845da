// What the error handler needs from a user interface: the stop box, a plain message box (for
// an error while another is being reported), freeing hot keys and fonts, the executable's
// directory and the end of the process. The window toolkit installs one at its INIT; without
// one the handler writes to standard error and ends through the platform.
#pragma once

#include <memory>
#include <string>

namespace kv {

class ErrorUi {
 public:
  virtual ~ErrorUi() = default;
  // Shows `text` in a modal stop box titled `title`; returns once it is closed.
  virtual void stop_box(const std::string& text, const std::string& title) = 0;
  // Shows `text` as plain text in a modal message box titled `title`; returns once it is
  // closed.
  virtual void message_box(const std::string& text, const std::string& title) = 0;
  // Frees every hot key and font the interface holds; called before the box is shown.
  virtual void release_hotkeys_and_fonts() = 0;
  // The running executable's directory as the interface names it; empty when unknown.
  virtual std::string executable_directory() = 0;
  // Ends the process with `code`. Returns only under a test's exit hook; the caller must then
  // end the process itself.
  virtual void end_process(int code) = 0;
};

// Installs the interface, replacing any; null removes it. It lives in the error handler's
// state, so reset_process() removes it too.
void install_error_ui(std::shared_ptr<ErrorUi> ui);
// The installed interface, or null.
ErrorUi* error_ui();

// The interface's initialiser (the toolkit's INIT), which ERRORSYS runs once the handler is
// installed; it installs the interface. The application's opening sets it, as the framework's
// sets the definition-call seams.
using UiInit = void (*)();
// Replaces the initialiser and returns the one it replaces.
UiInit swap_ui_init(UiInit f);
// The installed initialiser, or null.
UiInit ui_init();

}  // namespace kv
