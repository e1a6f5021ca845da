// Reactions: named lists of vessel, atom, shell and subshell names per server. Activating one
// sorts its item names into four lists, one per kind, each walked with its own cursor.
#pragma once

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// KV_REACTIONS record fields.
namespace reaction {
enum : int { kServer = 1, kId = 2, kName = 3, kFields = 3 };
}
// KV_RITEMS record fields: one item of a reaction.
namespace ritem {
enum : int { kServer = 1, kReaction = 2, kType = 3, kName = 4, kFields = 4 };
// Item types; any other type is stored but never listed.
enum : int { kVessel = 1, kAtom = 2, kShell = 3, kSubshell = 4 };
}  // namespace ritem

}  // namespace kv
