// Connections: a name and an address in the data model (atom, shell, subshell and variable
// name) bound to a list of target server names. The protocol selects a connection by its
// address and addresses every server of its list.
#pragma once

#include <cstddef>

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// KV_CONNECTIONS record fields. Fields 5 to 12 are KV_CONSET's positions 1 to 8.
namespace connection {
enum : int {
  kServer = 1,  // position of the owning server in KV_SERVERS
  kNumber = 2,  // number within the server (its connection count once raised)
  kName = 3,
  kType = 4,           // stored, never read
  kInputChannel = 5,   // stored, never read
  kOutputChannel = 6,  // stored, never read
  kFree1 = 7,          // free for the program
  kFree2 = 8,          // free for the program
  kAtom = 9,           // the address that KV_SCC matches
  kShell = 10,
  kSubshell = 11,
  kVariable = 12,
  kTargets = 13,  // list of target server names, in the order added
  kFields = 13,
};
// KV_CONSET position p sets field kSetBase + p.
inline constexpr int kSetBase = 4;
}  // namespace connection

List& connection_table();

// Position (from 1) in KV_CONNECTIONS of the active server's most recent connection, or 0.
size_t most_recent_connection();

}  // namespace kv
