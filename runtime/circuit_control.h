// Steering the firing loop from the code it fires: shutdown, restart of the circuit scan, the
// firing direction, the start-up resistance, and a working circuit and working branch of the
// active server whose switches, circuit resistance and parallel value can be changed.
#pragma once

#include "base/value.h"
#include "kv/operations.h"

namespace kv {

// Firing directions (server field 18).
namespace direction {
enum : int { kForward = 1, kBackward = 2, kForwardBackward = 3, kBackwardOnly = 4 };
}  // namespace direction

// All act on the active server; the caller guarantees one exists.
void KV_SHUTDOWN();  // the shutdown flag is never cleared
void KV_RESTART();   // the firing loop clears it when it restarts the circuit scan
void KV_SDDOWN();    // direction 1
void KV_SDUP();      // direction 2
void KV_SDDU();      // direction 3
void KV_SDUD();      // direction 4, which fires like direction 2
// The start-up resistance, read when KV_FIREON starts.
void KV_SMSR(const Value& address);

// Selects the first circuit of the active server whose name is an exact match; a name that
// matches none keeps the previous selection.
void KV_WCIRCUIT(const Value& name);
// These do nothing without a working circuit.
void KV_SMRES(const Value& address);
void KV_SMSON();
void KV_SMSOFF();
void KV_EWCIRCUIT();

// With a working circuit: selects the first of its branches whose name is an exact match.
void KV_WBRANCH(const Value& name);
// These do nothing (or return nothing) without a working branch.
void KV_SSON();
void KV_SSOFF();
void KV_SPARALLEL(const Value& value);
Value KV_GBSS();
Value KV_GPARALLEL();
void KV_EWBRANCH();

// Kept for programs that call them; they do nothing.
void KV_MEFIREON();
void KV_REPSTART();
void KV_REPEND();

}  // namespace kv
