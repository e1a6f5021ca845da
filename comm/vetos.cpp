/*
 * Builds vetos step by step and fires them. KV_NEWVETO appends a record whose type, circuit,
 * branch and resistance are still empty; KV_VTYPE and the circuit calls, which arrive through
 * complete_veto, then fill in the active server's most recent record, so they must follow it. To
 * fire one, a caller turns a name into a table position with last_veto_with_prefix and passes that
 * to fire_veto.
 */
#include "comm/vetos.h"

#include <string>

#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "comm/registration.h"
#include "model/atoms.h"
#include "runtime/circuits.h"
#include "runtime/framework.h"
#include "runtime/state_cache.h"

namespace kv {

namespace {

bool veto_section() { return kv_flag3() == 3; }

void set_recent(int field, const Value& v) {
  if (size_t p = most_recent_veto()) veto_table()[p - 1][static_cast<size_t>(field)] = v;
}
}  // namespace

// In the veto section the circuit calls name the most recent veto's resistance.
void complete_veto(CircuitCall call, const Value& name) {
  switch (call) {
    case CircuitCall::kNewCircuit:
      return set_recent(veto::kCircuit, name);
    case CircuitCall::kNewBranch:
      return set_recent(veto::kBranch, name);
    case CircuitCall::kNewResistance:
    case CircuitCall::kCircuitResistance:
      return set_recent(veto::kResistance, name);
  }
}

List& veto_table() { return fw_table(runtime_state().vetos); }

void KV_NEWVETO(const Value& name) {
  if (!veto_section()) return;
  if (!require_server("KV_NEWVETO")) return;
  // Raised before the record is built, because most_recent_veto finds the record by the server's
  // current count.
  int64_t n = raise_counter(srv::kVetoCount);
  veto_table().push_back(
      Value::list_of({Value(active_server()), Value(n), name, Value(), Value(), Value(), Value()}));
  trace_screen(" Creating New VETO...",
               {{" VETO NAME       : ", name}, {" VETO ID         : ", Value(n)}});
}

void KV_VTYPE(const Value& type) {
  if (veto_section()) set_recent(veto::kType, type);
}

size_t most_recent_veto() {
  return most_recent_record(veto_table(), srv::kVetoCount, veto::kServer, veto::kNumber);
}

size_t last_veto_with_prefix(int64_t server, std::string_view prefix) {
  const List& t = veto_table();
  // Scanning from the end lets a later veto win: with PAY at position 1 and PAYALL at 4, both of
  // this server, the prefix "PAY" gives 4.
  for (size_t i = t.size(); i > 0; --i) {
    const Value& r = t[i - 1];
    if (field_of(r, veto::kServer).int_or(0) != server) continue;
    const Value& name = field_of(r, veto::kName);
    if (prefix.empty() || (name.is_text() && prefix_match(name.text(), prefix))) return i;
  }
  return 0;
}

void fire_veto(size_t position) {
  std::string address;
  int64_t owner = 0;
  {
    // The address and the owner are copied out in this block, so no reference into the table
    // outlives it: the fired code may itself add vetos and move the records.
    const List& t = veto_table();
    if (position == 0 || position > t.size()) return;
    const Value& r = t[position - 1];
    const Value& c = field_of(r, veto::kCircuit);
    const Value& b = field_of(r, veto::kBranch);
    const Value& res = field_of(r, veto::kResistance);
    if (!c.is_text() || !b.is_text() || !res.is_text()) return;
    address = "Circuits\\" + c.text() + "\\" + b.text() + "\\" + res.text();
    owner = field_of(r, veto::kServer).int_or(0);
  }
  ActiveServerScope acting(owner);
  KV_CALLR(Value(address));
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_NEWVETO", wrap<KV_NEWVETO>()},
    {"KV_VTYPE", wrap<KV_VTYPE>()},
};
}  // namespace

ProcTable vetos_procs() { return kProcs; }

}  // namespace kv
