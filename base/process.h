// The framework's process-wide state, all in one place. KV_ON resets the framework's part of
// it; tests may reset all of it with reset_process().
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/evaluator.h"
#include "base/layer_state.h"
#include "base/procedures.h"
#include "base/publics.h"
#include "base/work_areas.h"
#include "runtime/state_cache.h"

namespace kv {

namespace tk {
struct State;  // the window toolkit's windows, controls and backend (app/toolkit)
}

struct Process {
  Publics publics;
  Procedures procedures;
  CallStack stack;
  ExprCache exprs;
  ErrorHandler handler;   // empty: the default handler
  int handler_depth = 0;  // handlers running, for errors raised inside a handler
  // Settings and state of the error handler (errors/).
  struct ErrorSettings {
    std::string log_path;       // where the error log goes; empty until set
    bool log_on = true;         // write the error log at all
    bool show_detail = true;    // the stop box shows the full text, not the one-line message
    bool reporting = false;     // a fatal error is being reported
    std::string first_message;  // its one-line message, for a report that fails in turn
    // Handles the log's own opens returned and HTML_END has not closed, each with its section
    // so far: a section reaches the file in one append when it ends.
    std::vector<std::pair<int, std::string>> logs;
  } errors;
  bool net_error = false;  // raised when a shared open or an append lock was abandoned
  WorkAreas areas;
  FrameworkCache framework;            // direct handles on the framework's public variables
  std::shared_ptr<tk::State> toolkit;  // the window toolkit; null until first used
  LayerSlots layers;                   // each higher layer's own state (base/layer_state.h)
};

Process& process();

// Discards all process state (public variables, registered test procedures, caches, open
// tables) and returns to the state at start. For tests.
void reset_process();

}  // namespace kv
