// The communication layer's built-in procedures: one table per module, beside the operations it
// names, and the layer's registration of them all, which the opening calls in the order of the
// layers.
#pragma once

#include "base/procedures.h"
#include "base/value.h"
#include "model/atoms.h"
#include "runtime/circuits.h"

namespace kv {

ProcTable vetos_procs();
ProcTable channels_procs();
ProcTable connections_procs();
ProcTable protocol_procs();
ProcTable classes_procs();
ProcTable objects_procs();
ProcTable level3_procs();

// Adds every table of the layer to `p`.
void register_comm(Procedures& p);

// The seams this layer fills in the layers below it, which the framework's opening installs.
void complete_veto(CircuitCall call, const Value& name);       // runtime/circuits.h
void complete_channel(DataLevel level, const Value& name);     // model/atoms.h
void complete_connection(DataLevel level, const Value& name);  // model/atoms.h

}  // namespace kv
