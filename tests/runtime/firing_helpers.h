// Shared by the firing-loop tests: circuits defined from a compact description, with every
// address bound to a procedure that records its name in the public list TRACE.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kv::testing {

// A loop that never stops fails the test at this many trace entries instead of hanging it.
inline constexpr size_t kTraceLimit = 2000;

// Registers (or replaces) a procedure that appends its name to TRACE and then runs `action`.
inline void traced(const std::string& name, std::function<void()> action = {}) {
  add_tracing_proc(name);
  ProcFn append = process().procedures.find(name)->fn;
  process().procedures.add(name, [append, action](Args a) -> Value {
    append(a);
    const Value* t = process().publics.find("TRACE");
    if (t && t->is_list() && t->size() > kTraceLimit)
      throw std::runtime_error("the firing loop did not stop");
    if (action) action();
    return Value();
  });
}

// Binds `address` to the traced procedure `proc` (registered when not yet known) for the
// active server.
inline void bind_code(const std::string& address, const std::string& proc) {
  if (!process().procedures.find(proc)) traced(proc);
  KV_NEWR(Value(proc + "()"), Value(address));
}

struct BranchDef {
  std::string name;
  std::string sw;
  std::vector<std::string> resistances;  // each bound to the traced procedure of its name
};
struct CircuitDef {
  std::string name;
  std::string sw;
  std::string cr;  // circuit resistance address, bound to the procedure `cr_proc`
  std::string cr_proc;
  std::vector<BranchDef> branches;
};

// Defines the circuits for the active server in the circuit section of the definition mode.
inline void define(const std::vector<CircuitDef>& circuits) {
  process().publics.set("KV_FLAG3", Value(2));
  for (const CircuitDef& c : circuits) {
    KV_NEWCIRCUIT(Value(c.name));
    if (!c.cr.empty()) {
      KV_MRESIS(Value(c.cr));
      bind_code(c.cr, c.cr_proc);
    }
    KV_MSWITCH(Value(c.sw));
    for (const BranchDef& b : c.branches) {
      KV_NEWBRANCH(Value(b.name));
      KV_BSWITCH(Value(b.sw));
      for (const std::string& r : b.resistances) {
        KV_NRESIS(Value(r));
        bind_code("Circuits\\" + c.name + "\\" + b.name + "\\" + r, r);
      }
    }
  }
}

// A switched-off circuit whose circuit resistance shuts the active server down: placed after
// the circuits under test, it ends the loop once the first turn is complete.
inline CircuitDef stop_circuit() { return CircuitDef{"Stop", "OFF", "STOPPER", "STOP", {}}; }
inline void arm_stop() {
  traced("STOP", [] { KV_SHUTDOWN(); });
}

}  // namespace kv::testing
