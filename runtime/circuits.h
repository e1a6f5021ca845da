// Circuits, branches and resistances, code bindings, and KV_CALLR: the one way the framework runs
// code by address. An address is "Circuits\" + circuit + "\" + branch + "\" + resistance, or any
// other text that a binding names.
#pragma once

#include <string>
#include <string_view>

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone
#include "runtime/state_cache.h"

namespace kv {

// KV_RESISTANCES record fields: one code binding.
namespace binding {
enum : int { kServer = 1, kCode = 2, kAddress = 3 };
}
// KV_CIRCUITS record fields.
namespace circuit {
enum : int { kServer = 1, kNumber = 2, kName = 3, kResistance = 4, kSwitch = 5 };
}
// KV_BRANCHES record fields.
namespace branch {
enum : int { kServer = 1, kCircuit = 2, kNumber = 3, kName = 4, kParallel = 5, kSwitch = 6 };
}
// KV_RES record fields.
namespace resistance {
enum : int { kServer = 1, kCircuit = 2, kBranch = 3, kNumber = 4, kName = 5 };
}
// KV_IDLE record fields.
namespace idle {
enum : int { kServer = 1, kAddress = 2 };
}

// Runs code by address without building a Value for the address (the firing loop's path).
Value call_address(std::string_view address);
// The key a binding is found by: the address before its first "(", trimmed and upper-cased.
void binding_key(std::string_view address, std::string& key);
// The tree of a binding found in the index, parsed from its code text in `table`
// (KV_RESISTANCES) on first use; null when the text is no valid expression
// (the error has been raised and `recovery` holds the handler's answer). The pointer is valid
// until the index discards the entry.
const std::shared_ptr<const Expr>* parsed_binding(BindingIndex::Entry& entry, const List& table,
                                                  Value& recovery);

// Positions (from 1) in KV_CIRCUITS / KV_BRANCHES of the active server's most recent circuit
// and branch, or 0 when there is none.
size_t most_recent_circuit();
size_t most_recent_branch();

// In the veto and channel section (KV_FLAG3 = 3) the circuit calls complete the most recent
// veto instead. The framework's opening installs the completion once; until it is installed the
// calls do nothing in that section.
enum class CircuitCall { kNewCircuit, kCircuitResistance, kNewBranch, kNewResistance };
using VetoCompletion = void (*)(CircuitCall call, const Value& arg);
// Installs the completion and returns the one it replaces.
VetoCompletion swap_veto_completion(VetoCompletion f);

// Before code runs while the message check is going on, the work area and record that were
// current when the check began are restored (KV_SYSMEM fields 38, 39 and 42).
void restore_checked_work_area();
struct RuntimeState;
void restore_checked_work_area(const RuntimeState& c);

}  // namespace kv
