// Networks of servers in one process (KV_NETS): a network server founds one, ordinary servers
// join the network founded last, and lookups find the network that lists the active server.
#pragma once

#include "base/value.h"
#include "kv/operations.h"

namespace kv {

// KV_NETS record fields.
namespace net {
enum : int {
  kName = 1,     // the founder's name, trimmed and upper-cased
  kType = 2,     // KV_SYSMEM field 31 when founded
  kMembers = 3,  // list of members in joining order, the founder first
};
}  // namespace net
// Fields of a member (a list of three).
namespace member {
enum : int { kName = 1, kType = 2, kEigen = 3 };
}  // namespace member

// Founds a network named after the active server and makes it the current network
// (KV_SYSMEM field 32).
void KV_SNEWNET();
// Adds a member to every network named like the current one; nothing while there is none.
void KV_SASER(const Value& name, const Value& type_number, const Value& eigenvalue);
// Name of the first network that lists the active server; empty text when none.
Value KV_GETNETNAME();
// Type of that network; nothing when none.
Value KV_GETNETTYPE();

}  // namespace kv
