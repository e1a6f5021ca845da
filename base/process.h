// The process-wide state: base's own (public variables, procedures, the stack of active
// procedures, the error path, work areas) and one slot per higher layer, which each layer
// reaches through its own accessor. Tests may reset all of it with reset_process().
#pragma once

#include "base/dbf_handles.h"
#include "base/error.h"
#include "base/evaluator.h"
#include "base/layer_state.h"
#include "base/procedures.h"
#include "base/publics.h"
#include "base/work_areas.h"

namespace kv {

struct Process {
  Publics publics;
  Procedures procedures;
  CallStack stack;
  ExprCache exprs;
  ErrorHandler handler;      // empty: the default handler
  int handler_depth = 0;     // handlers running, for errors raised inside a handler
  bool net_error = false;    // raised when a shared open or an append lock was abandoned
  DbfHandles table_handles;  // before the areas: their tables keep handles here as they close
  WorkAreas areas;
  LayerSlots layers;  // each higher layer's own state (base/layer_state.h)
};

namespace detail {
extern Process* current_process;  // null until first asked for
Process& first_process();
}  // namespace detail

// Inline: every call by address and every fired resistance reaches the state through it.
inline Process& process() {
  Process* p = detail::current_process;
  return p ? *p : detail::first_process();
}

// Discards all process state (public variables, registered test procedures, every layer's
// slot, open tables, the clock and console overrides) and returns to the state at start. For
// tests.
void reset_process();

}  // namespace kv
