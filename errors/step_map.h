// The step map: which design step of a resistance's code an active procedure was in, from the
// rows the application registers (KV_ESRES, KV_ESGOAL, KV_ESSTEP) and the code bindings.
#pragma once

#include <string>

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// KV_ESRES record fields: a resistance's base line.
namespace step_base {
enum : int { kAddress = 1, kBaseLine = 2 };
}
// KV_ESGOAL record fields: a resistance's goal.
namespace step_goal {
enum : int { kAddress = 1, kGoal = 2 };
}
// KV_ESSTEP record fields: one step with its lines relative to the base line.
namespace step_row {
enum : int { kAddress = 1, kText = 2, kFirst = 3, kLast = 4 };
}

}  // namespace kv
