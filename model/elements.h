// Elements: electrons reached through the domain (a list of positions in KV_VARS) and its
// cursor; named lists of positions; installing a list as the domain; the selected subshell
// used as a stack and a queue.
#pragma once

#include <cstddef>
#include <vector>

#include "base/value.h"
#include "kv/operations.h"

namespace kv {

// Removes the records at the given positions of KV_VARS (from 1; duplicates and positions
// outside the table are ignored) in one pass. Entries of the current domain that named a
// removed record become 0 and later ones move down with their records, so the domain keeps
// naming the same electrons.
void erase_electrons(std::vector<size_t> positions);

// Creates an electron of the given type, valued "NULL", in the selected subshell and makes it
// the current element.
void KV_CNELE(const Value& name, const Value& type);
// The domain entry at the cursor (the current element's position in KV_VARS); 0 for none.
Value KV_EID();
Value KV_ENUM();
// Name and value of the current element; the empty text when there is none.
Value KV_ENAME();
Value KV_EVALUE();
// Sets the current element's value; nothing when there is none.
void KV_SEVALUE(const Value& value);
Value KV_AEC();
void KV_GTFE();
void KV_GTLE();
void KV_GTNE();
void KV_GTPE();
// Deletes the current element from the domain and its record from KV_VARS.
void KV_DAE();
// Deletes every record that the domain names, then puts a new empty domain in its place.
void KV_DAAE();

// Named lists: public variables holding lists of positions. KV_OEL opens one by its name.
void KV_OEL(const Value& name);
void KV_CEL(const Value& ignored);
// Appends / removes (every occurrence of) the current element's position in the open list.
void KV_AETL();
void KV_DEFL();

// Installs the very list given as the domain (held by reference, not copied); cursor 0.
void KV_SETDOMAIN(const Value& list);
void KV_CLOSEDOMAIN(const Value& ignored);

// The stack and queue over the loaded subshell.
void KV_PUSH(const Value& value);
Value KV_POP();
Value KV_FRONT();

}  // namespace kv
