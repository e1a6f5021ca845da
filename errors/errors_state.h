// The error handler's own process state: the log's settings, whether a fatal report runs (and
// its first message), the log's open handles and the user interface installed.
// reset_process() drops it; KV_ON leaves it, since the toolkit sets the log up before KV_ON.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/layer_state.h"
#include "base/process.h"
#include "errors/user_interface.h"

namespace kv {

struct ErrorsState {
  std::string log_path;       // where the error log goes; empty until set
  bool log_on = true;         // write the error log at all
  bool show_detail = true;    // the stop box shows the full text, not the one-line message
  bool reporting = false;     // a fatal error is being reported
  std::string first_message;  // its one-line message, for a report that fails in turn
  // Handles the log's own opens returned and HTML_END has not closed, each with its section
  // so far: a section reaches the file in one append when it ends.
  std::vector<std::pair<int, std::string>> logs;
  std::shared_ptr<ErrorUi> ui;  // the user interface's seam; null until one is installed
};

inline ErrorsState& errors_state() { return process().layers.get<ErrorsState>(Layer::Errors); }

}  // namespace kv
