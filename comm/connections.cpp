/*
 * Builds connection records step by step: KV_NEWCONNECTION appends one, and the later calls fill
 * in the active server's most recent one. The calls do nothing unless kv_flag3() is 4, and the
 * setters also do nothing when there is no recent connection. Address parts from the data calls go
 * through KV_CONSET, so they share its checks.
 */
#include "comm/connections.h"

#include "base/procedures.h"
#include "base/process.h"
#include "comm/registration.h"
#include "model/atoms.h"
#include "runtime/framework.h"
#include "runtime/state_cache.h"

namespace kv {

namespace {

bool connection_section() { return kv_flag3() == 4; }

Value* recent_field(int field) {
  size_t p = most_recent_connection();
  return p ? &connection_table()[p - 1][static_cast<size_t>(field)] : nullptr;
}

}  // namespace

// In the connection section the data calls set the address: atom, shell, subshell.
void complete_connection(DataLevel level, const Value& name) {
  // Turns the level into a KV_CONSET position: level 1 gives 9 - 4 + 1 - 1 = 5, which KV_CONSET
  // stores in field 4 + 5 = 9, the atom.
  KV_CONSET(name, Value(connection::kAtom - connection::kSetBase + static_cast<int>(level) - 1));
}

List& connection_table() { return fw_table(runtime_state().connections); }

void KV_NEWCONNECTION(const Value& name) {
  if (!connection_section()) return;
  if (!require_server("KV_NEWCONNECTION")) return;
  int64_t n = raise_counter(srv::kConnectionCount);
  Value rec = Value::new_list();
  List& f = *rec.list();
  // Every field exists from the start, so the setters can index the record directly.
  f.assign(connection::kFields, Value(0));
  f[connection::kServer - 1] = Value(active_server());
  f[connection::kNumber - 1] = Value(n);
  f[connection::kName - 1] = name;
  f[connection::kTargets - 1] = Value::new_list();
  connection_table().push_back(rec);
  trace_screen(" Creating New CONNECTION...",
               {{" CONNECTION NAME       : ", name}, {" CONNECTION ID         : ", Value(n)}});
}

void KV_CONTYPE(const Value& type) {
  if (!connection_section()) return;
  if (Value* f = recent_field(connection::kType)) *f = type;
}

void KV_CONSET(const Value& value, const Value& position) {
  if (!connection_section() || !position.is_number()) return;
  double p = position.num();
  // Positions 1 to 8 reach fields 5 to 12 only, which keeps the server, number, name, type and
  // target list out of reach. A fraction such as 2.5 is ignored.
  if (p < 1 || p > 8 || p != static_cast<int>(p)) return;
  if (Value* f = recent_field(connection::kSetBase + static_cast<int>(p))) *f = value;
}

void KV_CONSERVER(const Value& server_name) {
  if (!connection_section()) return;
  Value* f = recent_field(connection::kTargets);
  if (!f) return;
  if (!f->is_list()) *f = Value::new_list();  // the program replaced it through the table
  f->list()->push_back(server_name);
}

size_t most_recent_connection() {
  return most_recent_record(connection_table(), srv::kConnectionCount, connection::kServer,
                            connection::kNumber);
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_NEWCONNECTION", wrap<KV_NEWCONNECTION>()},
    {"KV_CONTYPE", wrap<KV_CONTYPE>()},
    {"KV_CONSET", wrap<KV_CONSET>()},
    {"KV_CONSERVER", wrap<KV_CONSERVER>()},
};
}  // namespace

ProcTable connections_procs() { return kProcs; }

}  // namespace kv
