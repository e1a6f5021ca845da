// Marks, copy and move: operations on the variables (type 1 electrons) of one subshell as a
// group. Paths given as arguments resolve among the active server's atoms, shells and
// subshells, and only the active server's variables take part.
#pragma once

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone
