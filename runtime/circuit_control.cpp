/*
 * Lets fired code steer the running loop by writing fields of the active server's record, which
 * the loop reads back between its steps. The working circuit and working branch are kept there as
 * table positions counted from 1, with 0 for none. A circuit has to be selected before a branch,
 * since the branch search takes its circuit number from the working circuit's record. The setters
 * then write through the stored position into the shared tables, and do nothing when it names no
 * record.
 */
#include "runtime/circuit_control.h"

#include "base/procedures.h"
#include "base/text.h"
#include "runtime/circuits.h"
#include "runtime/framework.h"
#include "runtime/registration.h"

namespace kv {

namespace {

// The record at a working position (server field 19 or 20), or null when there is none or the
// position lies outside the table.
Value* working_record(List& table, int field) {
  int64_t pos = server_field(field).int_or(0);
  // The lower bound is tested first, so the cast never sees a negative number. In a table of 3,
  // position 3 gives table[2] and position 4 gives null.
  if (pos < 1 || static_cast<size_t>(pos) > table.size()) return nullptr;
  return &table[static_cast<size_t>(pos) - 1];
}

// A record's fields count from 1, so a field number equal to the record's size is still valid;
// shorter records are left untouched.
void set_working_field(List& table, int server_field_no, int record_field, const Value& v) {
  if (Value* rec = working_record(table, server_field_no))
    if (rec->is_list() && static_cast<size_t>(record_field) <= rec->size())
      (*rec)[static_cast<size_t>(record_field)] = v;
}

Value working_field(List& table, int server_field_no, int record_field) {
  const Value* rec = working_record(table, server_field_no);
  return rec ? field_of(*rec, record_field) : Value();
}

}  // namespace

void KV_SHUTDOWN() { server_field(srv::kShutdown) = Value(true); }
// The loop clears this flag itself when it goes back to the first circuit.
void KV_RESTART() { server_field(srv::kRestart) = Value(true); }
// The direction is read once as each branch is reached, so a change made by fired code applies
// from the next branch visit.
void KV_SDDOWN() { server_field(srv::kDirection) = Value(int{direction::kForward}); }
void KV_SDUP() { server_field(srv::kDirection) = Value(int{direction::kBackward}); }
void KV_SDDU() { server_field(srv::kDirection) = Value(int{direction::kForwardBackward}); }
// Gives the same single backward pass as kBackward.
void KV_SDUD() { server_field(srv::kDirection) = Value(int{direction::kBackwardOnly}); }
// The loop copies this address when it starts; a later change waits for the next KV_FIREON.
void KV_SMSR(const Value& address) { server_field(srv::kStartupRes) = address; }

// The first match in table order wins, and an unmatched name leaves the earlier selection
// standing.
void KV_WCIRCUIT(const Value& name) {
  int64_t as = active_server();
  const std::string& want = name.text_or_empty();
  const List& t = circuits();
  for (size_t i = 0; i < t.size(); ++i) {
    if (field_of(t[i], circuit::kServer).int_or(0) != as) continue;
    if (exact_match(field_of(t[i], circuit::kName).text_or_empty(), want)) {
      server_field(srv::kWorkCircuit) = Value(i + 1);
      return;
    }
  }
}

void KV_SMRES(const Value& address) {
  set_working_field(circuits(), srv::kWorkCircuit, circuit::kResistance, address);
}
// The loop copies a circuit's switch and resistance on entering it, so changes to the circuit
// being fired show at its next visit.
void KV_SMSON() { set_working_field(circuits(), srv::kWorkCircuit, circuit::kSwitch, "ON"); }
void KV_SMSOFF() { set_working_field(circuits(), srv::kWorkCircuit, circuit::kSwitch, "OFF"); }
void KV_EWCIRCUIT() { server_field(srv::kWorkCircuit) = Value(0); }

void KV_WBRANCH(const Value& name) {
  const Value* work = working_record(circuits(), srv::kWorkCircuit);
  if (!work) return;
  int64_t as = active_server();
  // The number is not the position: with several servers, the record at position 5 may be circuit
  // 2 of its own server.
  int64_t circuit_no = field_of(*work, circuit::kNumber).int_or(0);
  const std::string& want = name.text_or_empty();
  const List& t = branches();
  for (size_t i = 0; i < t.size(); ++i) {
    if (field_of(t[i], branch::kServer).int_or(0) != as ||
        field_of(t[i], branch::kCircuit).int_or(0) != circuit_no)
      continue;
    if (exact_match(field_of(t[i], branch::kName).text_or_empty(), want)) {
      server_field(srv::kWorkBranch) = Value(i + 1);
      return;
    }
  }
}

void KV_SSON() { set_working_field(branches(), srv::kWorkBranch, branch::kSwitch, "ON"); }
void KV_SSOFF() { set_working_field(branches(), srv::kWorkBranch, branch::kSwitch, "OFF"); }
void KV_SPARALLEL(const Value& value) {
  set_working_field(branches(), srv::kWorkBranch, branch::kParallel, value);
}
// Without a working branch both getters return a default Value.
Value KV_GBSS() { return working_field(branches(), srv::kWorkBranch, branch::kSwitch); }
Value KV_GPARALLEL() { return working_field(branches(), srv::kWorkBranch, branch::kParallel); }
void KV_EWBRANCH() { server_field(srv::kWorkBranch) = Value(0); }

void KV_MEFIREON() {}
void KV_REPSTART() {}
void KV_REPEND() {}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_SHUTDOWN", wrap<KV_SHUTDOWN>()}, {"KV_RESTART", wrap<KV_RESTART>()},
    {"KV_SDDOWN", wrap<KV_SDDOWN>()},     {"KV_SDUP", wrap<KV_SDUP>()},
    {"KV_SDDU", wrap<KV_SDDU>()},         {"KV_SDUD", wrap<KV_SDUD>()},
    {"KV_SMSR", wrap<KV_SMSR>()},         {"KV_WCIRCUIT", wrap<KV_WCIRCUIT>()},
    {"KV_SMRES", wrap<KV_SMRES>()},       {"KV_SMSON", wrap<KV_SMSON>()},
    {"KV_SMSOFF", wrap<KV_SMSOFF>()},     {"KV_EWCIRCUIT", wrap<KV_EWCIRCUIT>()},
    {"KV_WBRANCH", wrap<KV_WBRANCH>()},   {"KV_SSON", wrap<KV_SSON>()},
    {"KV_SSOFF", wrap<KV_SSOFF>()},       {"KV_SPARALLEL", wrap<KV_SPARALLEL>()},
    {"KV_GBSS", wrap<KV_GBSS>()},         {"KV_GPARALLEL", wrap<KV_GPARALLEL>()},
    {"KV_EWBRANCH", wrap<KV_EWBRANCH>()}, {"KV_MEFIREON", wrap<KV_MEFIREON>()},
    {"KV_REPSTART", wrap<KV_REPSTART>()}, {"KV_REPEND", wrap<KV_REPEND>()},
};
}  // namespace

ProcTable circuit_control_procs() { return kProcs; }

}  // namespace kv
