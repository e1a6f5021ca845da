// System work: what a server does by its type when its firing loop starts. Network servers
// found a network and run the start procedures of the services, ordinary servers join the
// current network, and service servers register their event handlers instead of running a loop.
#pragma once

#include "base/value.h"
#include "kv/operations.h"

namespace kv {

// False for a service server (types 7 to 13), whose firing loop then ends at once.
bool KV_SYSWORK();
// Names of the procedures a network server runs when it starts (KV_SYSMEM fields 34 to 37),
// each called by name without arguments and cleared after it ran.
void KV_SETDS(const Value& name);
void KV_SETCS(const Value& name);
void KV_SETVS(const Value& name);
void KV_SETSS(const Value& name);

}  // namespace kv
