// The data model's built-in procedures: one table per module, beside the operations it names, and
// the layer's registration of them all, which the opening calls in the order of the layers.
#pragma once

#include "base/procedures.h"

namespace kv {

ProcTable atoms_procs();
ProcTable vessels_procs();
ProcTable reactions_procs();
ProcTable elements_procs();
ProcTable marks_procs();
ProcTable vdf_procs();

// Adds every table of the layer to `p`.
void register_model(Procedures& p);

}  // namespace kv
