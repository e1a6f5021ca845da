// The firing loop of a server: KV_FIREON fires the active server's circuits turn after turn
// until the server is shut down, with the idle entries and the message check between turns.
// KV_DOEVENTS and KV_SLEEPT let fired code run the idle entries itself.
#pragma once

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone
