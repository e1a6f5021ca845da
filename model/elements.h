// Elements: electrons reached through the domain (a list of positions in KV_VARS) and its
// cursor; named lists of positions; installing a list as the domain; the selected subshell
// used as a stack and a queue.
#pragma once

#include <cstddef>
#include <vector>

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// Removes the records at the given positions of KV_VARS (from 1; duplicates and positions
// outside the table are ignored) in one pass. Entries of the current domain that named a
// removed record become 0 and later ones move down with their records, so the domain keeps
// naming the same electrons.
void erase_electrons(std::vector<size_t> positions);

}  // namespace kv
