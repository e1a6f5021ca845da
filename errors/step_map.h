// The step map: which design step of a resistance's code an active procedure was in, from the
// rows the application registers (KV_ESRES, KV_ESGOAL, KV_ESSTEP) and the code bindings.
#pragma once

#include <string>

#include "base/value.h"
#include "kv/operations.h"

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

// Step details of the procedure `name` executing `line`: "Called From: " followed by the goal,
// the step, the resistance and the lines (ending in a blank and a line end once the resistance
// has a base row), or empty when no binding's code text calls that procedure. Empty as well
// before KV_ON has created the tables.
std::string KV_ESMAP(const Value& name, const Value& line);
// Append one row each; KV_ON must have run.
void KV_ESARES(const Value& address, const Value& base);
void KV_ESAGOAL(const Value& address, const Value& goal);
// The step text is kept to its first 100 characters.
void KV_ESASTEP(const Value& address, const Value& text, const Value& first, const Value& last);

}  // namespace kv
