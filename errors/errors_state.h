// The error handler's own process state: the log's settings and whether a fatal report runs.
// reset_process() drops it; KV_ON leaves it, since the toolkit sets the log up before KV_ON.
#pragma once

#include <string>

#include "base/layer_state.h"
#include "base/process.h"

namespace kv {

struct ErrorsState {
  std::string log_path;     // where the error log goes; empty until set
  bool log_on = true;       // write the error log at all
  bool show_detail = true;  // the stop box shows the full text, not the one-line message
  bool reporting = false;   // a fatal error is being reported
};

inline ErrorsState& errors_state() { return process().layers.get<ErrorsState>(Layer::Errors); }

}  // namespace kv
