// Reactions: named lists of vessel, atom, shell and subshell names per server. Activating one
// sorts its item names into four lists, one per kind, each walked with its own cursor.
#pragma once

#include "base/value.h"
#include "kv/operations.h"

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

// Creates a reaction of the active server, whatever the definition mode.
void KV_NEWREACTION(const Value& name);
// Adds an item to the active server's latest reaction (id 0 when it has none: never listed).
void KV_NEWRITEM(const Value& name, const Value& type);
// Activates the active server's reaction whose trimmed name begins with the trimmed given
// name (case ignored; the last such reaction wins), as a snapshot of its items.
void KV_AR(const Value& name);
void KV_UNAR();

// One family per kind: count, name at the cursor (the empty text when there is none) and the
// four cursor moves.
Value KV_GRVC();
Value KV_GRVN();
void KV_RGTFV();
void KV_RGTLV();
void KV_RGTNV();
void KV_RGTPV();
Value KV_GRAC();
Value KV_GRAN();
void KV_RGTFA();
void KV_RGTLA();
void KV_RGTNA();
void KV_RGTPA();
Value KV_GRSC();
Value KV_GRSN();
void KV_RGTFS();
void KV_RGTLS();
void KV_RGTNS();
void KV_RGTPS();
Value KV_GRSSC();
Value KV_GRSSN();
void KV_RGTFSS();
void KV_RGTLSS();
void KV_RGTNSS();
void KV_RGTPSS();

}  // namespace kv
