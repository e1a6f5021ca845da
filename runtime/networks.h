// Networks of servers in one process (KV_NETS): a network server founds one, ordinary servers
// join the network founded last, and lookups find the network that lists the active server.
#pragma once

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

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

}  // namespace kv
