// The connection protocol: connect, send a value, send data and disconnect, from the active
// server to the targets of the selected connection. At level 1 requests are delivered at once
// inside the process; at level 2 they are records of the shared message table that each
// target's message check handles; with the level-3 layer on, targets with a service access
// point are reached through it.
#pragma once

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone
