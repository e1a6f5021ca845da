/*
 * Sends a stop box to the installed user interface, or prints title and text to standard error.
 */
#include "errors/stop_box.h"

#include <cstdio>

#include "errors/user_interface.h"

namespace kv {

void stop_box(const std::string& text, const std::string& title) {
  if (ErrorUi* ui = error_ui()) {
    ui->stop_box(text, title);
    return;
  }
  std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace kv
