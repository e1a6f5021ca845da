// The firing loop of a server: KV_FIREON fires the active server's circuits turn after turn
// until the server is shut down, with the idle entries and the message check between turns.
// KV_DOEVENTS and KV_SLEEPT let fired code run the idle entries itself.
#pragma once

#include "base/value.h"
#include "kv/operations.h"

namespace kv {

// Runs the active server's loop until its shutdown flag is found set; returns at once after
// the start-up resistance and the system work for a service server or when no circuit exists.
// The caller guarantees an active server.
void KV_FIREON();
// Fires every idle entry as its own server while the server active at that moment is not shut
// down; the caller's server is active again afterwards.
void KV_DOEVENTS();
// Runs the idle entries again and again until the seconds the text holds have passed.
void KV_SLEEPT(const Value& seconds);

}  // namespace kv
