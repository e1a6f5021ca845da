// Vessels: named collections of atom names per server. One vessel is open at a time; its atom
// names are walked with a cursor, and the current one can become the selected atom.
#pragma once

#include "base/value.h"
#include "kv/operations.h"

namespace kv {

// KV_VESSELS record fields.
namespace vessel {
enum : int { kServer = 1, kId = 2, kName = 3, kFields = 3 };
}
// KV_VSATOMS record fields: one atom name placed in a vessel.
namespace vsatom {
enum : int { kServer = 1, kVessel = 2, kAtomName = 3, kFields = 3 };
}

// Creates a vessel (KV_FLAG2 = 1) or adds a vessel item to the latest reaction (KV_FLAG2 = 2),
// while KV_FLAG is below 4.
void KV_NEWVESSEL(const Value& name);
// KV_NEWATOM in vessel mode: places the name in the active server's latest vessel.
void add_vessel_atom(const Value& name);

// Opens the active server's vessel whose trimmed name begins with the trimmed given name (case
// ignored; the last such vessel wins), as a snapshot of its atom names.
void KV_OVESSEL(const Value& name);
void KV_CVESSEL();
void KV_GTFAA();
void KV_GTLAA();
void KV_GTNAA();
void KV_GTPAA();
// The name at the cursor; the empty text when there is none.
Value KV_ANAME();
Value KV_AACOUNT();
// Selects the name at the cursor, trimmed, as the atom (KV_SELECT level 1); nothing when there
// is no current name.
void KV_SAA();

}  // namespace kv
