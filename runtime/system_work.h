// System work: what a server does by its type when its firing loop starts. Network servers
// found a network and run the start procedures of the services, ordinary servers join the
// current network, and service servers register their event handlers instead of running a loop.
#pragma once

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone
