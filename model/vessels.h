// Vessels: named collections of atom names per server. One vessel is open at a time; its atom
// names are walked with a cursor, and the current one can become the selected atom.
#pragma once

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// KV_VESSELS record fields.
namespace vessel {
enum : int { kServer = 1, kId = 2, kName = 3, kFields = 3 };
}
// KV_VSATOMS record fields: one atom name placed in a vessel.
namespace vsatom {
enum : int { kServer = 1, kVessel = 2, kAtomName = 3, kFields = 3 };
}

// KV_NEWATOM in vessel mode: places the name in the active server's latest vessel.
void add_vessel_atom(const Value& name);

}  // namespace kv
