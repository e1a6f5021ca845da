// The runtime's built-in procedures: one table per module, beside the operations it names, and
// the layer's registration of them all, which the opening calls in the order of the layers.
#pragma once

#include "base/procedures.h"

namespace kv {

ProcTable framework_procs();
ProcTable circuits_procs();
ProcTable circuit_control_procs();
ProcTable firing_loop_procs();
ProcTable server_types_procs();
ProcTable networks_procs();
ProcTable system_events_procs();
ProcTable system_work_procs();
ProcTable visibility_levels_procs();
ProcTable shared_files_procs();
ProcTable message_check_procs();

// Adds every table of the layer to `p`.
void register_runtime(Procedures& p);

}  // namespace kv
