// The error handler's built-in procedures: one table per module, beside the operations it names,
// and the layer's registration of them all, which the opening calls in the order of the layers.
#pragma once

#include "base/procedures.h"

namespace kv {

ProcTable error_handler_procs();
ProcTable html_log_procs();
ProcTable step_map_procs();

// Adds every table of the layer to `p`.
void register_errors(Procedures& p);

}  // namespace kv
