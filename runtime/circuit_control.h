// Steering the firing loop from the code it fires: shutdown, restart of the circuit scan, the
// firing direction, the start-up resistance, and a working circuit and working branch of the
// active server whose switches, circuit resistance and parallel value can be changed.
#pragma once

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// Firing directions (server field 18).
namespace direction {
enum : int { kForward = 1, kBackward = 2, kForwardBackward = 3, kBackwardOnly = 4 };
}  // namespace direction

}  // namespace kv
