#include "runtime/circuits.h"

#include <cstring>
#include <utility>

#include "base/evaluator.h"
#include "base/leaf_call.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "runtime/framework.h"
#include "runtime/handles.h"
#include "runtime/registration.h"
#include "runtime/state_cache.h"

namespace kv {

namespace {

VetoCompletion& veto_completion() {
  static VetoCompletion f = nullptr;
  return f;
}

bool circuit_section() { return kv_flag3() == 2; }
bool veto_section() { return kv_flag3() == 3; }

void complete_veto(CircuitCall call, const Value& arg) {
  if (veto_completion()) veto_completion()(call, arg);
}

}  // namespace

VetoCompletion swap_veto_completion(VetoCompletion f) {
  return std::exchange(veto_completion(), f);
}

// ---- Code bindings ----------------------------------------------------------------------------

void KV_NEWR(const Value& code, const Value& address) {
  // Appended: the index catches up with it, nothing it keeps changes; a kept miss may.
  fw_table(handles::fw().resistances)
      .push_back(Value::list_of({Value(active_server()), code, address}));
  note_table_write();
  trace_screen(" Creating New RESISTANCE...", {{" FUNCTION NAME                : ", code},
                                               {" RESISTANCE ADDRESS           : ", address}});
}

void restore_checked_work_area() { restore_checked_work_area(handles::fw()); }

void restore_checked_work_area(const RuntimeState& c) {
  // Most calls run outside the message check: read field 42 straight from the record.
  if (!handles::checked_area_pending(c)) return;
  if (!sysmem(sm::kCheckRunning).logical_or(false)) return;
  const std::string& alias = sysmem(sm::kSavedAlias).text_or_empty();
  if (alias.empty()) return;
  WorkAreas& areas = process().areas;
  if (areas.select(alias)) {
    if (AreaTable* t = areas.current()) t->go(sysmem(sm::kSavedRecord).int_or(0));
  }
}

void binding_key(std::string_view address, std::string& key) { BindingIndex::key_of(address, key); }

const std::shared_ptr<const Expr>* parsed_binding(BindingIndex::Entry& entry, const List& table,
                                                  Value& recovery) {
  if (!entry.expr) {
    const std::string& code =
        handles::text(handles::field(table[entry.position - 1], binding::kCode));
    std::shared_ptr<const Expr> parsed = process().exprs.get(code, &recovery);
    if (!parsed) return nullptr;
    handles::fw().bindings.keep_tree(entry, std::move(parsed));
  }
  return &entry.expr;
}

namespace {
Value run_entry(BindingIndex::Entry& entry, const List& table) {
  Value recovery;
  const std::shared_ptr<const Expr>* parsed = parsed_binding(entry, table, recovery);
  if (!parsed) return recovery;
  // A copy keeps the tree alive should the code switch the framework on again.
  std::shared_ptr<const Expr> expr = *parsed;
  return evaluate(*expr);
}
}  // namespace

Value call_address(std::string_view address) {
  RuntimeState& rt = handles::fw();
  if (handles::checked_area_pending(rt)) restore_checked_work_area(rt);
  const List& table = handles::bindings(rt);
  const int64_t server = handles::active(rt);
  const BindingIndex::Hit hit =
      rt.bindings.lookup(table, rt.resistances, server, address, &rt.last_call);
  if (!hit.entry) return Value();
  if (hit.paren == address.size()) {
    // The entry's tree is the code text's as long as the index holds: a change in place goes
    // through binding_table(), which discards the entries.
    if (hit.tree) [[likely]] {
      if (is_leaf_call(*hit.tree)) return call_leaf(*hit.tree);
      // A copy keeps the tree alive should the code switch the framework on again.
      std::shared_ptr<const Expr> expr = hit.entry->expr;
      return evaluate(*expr);
    }
    return run_entry(*hit.entry, table);
  }
  // The empty argument list "()" of the code gives way to the caller's argument part.
  const std::string& code =
      handles::text(handles::field(table[hit.entry->position - 1], binding::kCode));
  std::string text(code.substr(0, code.size() >= 2 ? code.size() - 2 : 0));
  text += trim_view(address.substr(hit.paren));
  return evaluate(text);
}

Value KV_CALLR(const Value& address) {
  return call_address(address.is_text() ? std::string_view(address.text()) : std::string_view());
}

Value KV_GRFUNC(const Value& address) {
  restore_checked_work_area();
  const std::string& want = address.text_or_empty();
  int64_t as = active_server();
  for (const Value& rec : fw_table(handles::fw().resistances)) {
    if (field_of(rec, binding::kServer).int_or(0) != as) continue;
    if (iequals(field_of(rec, binding::kAddress).text_or_empty(), want))
      return field_of(rec, binding::kCode);
  }
  return Value();
}

// ---- Circuits, branches, resistances ------------------------------------------------------------

size_t most_recent_circuit() {
  return most_recent_record(circuits(), srv::kCircuitCount, circuit::kServer, circuit::kNumber);
}

size_t most_recent_branch() {
  return most_recent_record(branches(), srv::kBranchCount, branch::kServer, branch::kNumber);
}

void KV_NEWCIRCUIT(const Value& name) {
  if (veto_section()) return complete_veto(CircuitCall::kNewCircuit, name);
  if (!circuit_section()) return;
  int64_t n = raise_counter(srv::kCircuitCount);
  circuits().push_back(
      Value::list_of({Value(active_server()), Value(n), name, Value(""), Value("OFF")}));
  trace_screen(" Creating New CIRCUIT...",
               {{" CIRCUIT NAME       : ", name}, {" CIRCUIT ID         : ", Value(n)}});
}

void KV_MRESIS(const Value& address) {
  if (veto_section()) return complete_veto(CircuitCall::kCircuitResistance, address);
  if (!circuit_section()) return;
  if (size_t c = most_recent_circuit()) circuits()[c - 1][circuit::kResistance] = address;
}

void KV_MSWITCH(const Value& sw) {
  if (!circuit_section()) return;
  if (size_t c = most_recent_circuit()) circuits()[c - 1][circuit::kSwitch] = sw;
}

void KV_NEWBRANCH(const Value& name) {
  if (veto_section()) return complete_veto(CircuitCall::kNewBranch, name);
  if (!circuit_section()) return;
  int64_t circuit_no = server_field(srv::kCircuitCount).int_or(0);
  int64_t n = raise_counter(srv::kBranchCount);
  branches().push_back(Value::list_of(
      {Value(active_server()), Value(circuit_no), Value(n), name, Value(0), Value("OFF")}));
  trace_screen(" Creating New BRANCH...",
               {{" BRANCH NAME       : ", name}, {" BRANCH ID         : ", Value(n)}});
}

void KV_BPATO(const Value& value) {
  if (!circuit_section()) return;
  if (size_t b = most_recent_branch()) branches()[b - 1][branch::kParallel] = value;
}

void KV_BSWITCH(const Value& sw) {
  if (!circuit_section()) return;
  if (size_t b = most_recent_branch()) branches()[b - 1][branch::kSwitch] = sw;
}

void KV_NRESIS(const Value& name) {
  if (veto_section()) return complete_veto(CircuitCall::kNewResistance, name);
  if (!circuit_section()) return;
  int64_t circuit_no = server_field(srv::kCircuitCount).int_or(0);
  int64_t branch_no = server_field(srv::kBranchCount).int_or(0);
  int64_t n = raise_counter(srv::kResistanceCount);
  fw_table(handles::fw().res)
      .push_back(Value::list_of(
          {Value(active_server()), Value(circuit_no), Value(branch_no), Value(n), name}));
  note_table_write();
  trace_screen(" Creating New RESISTANCE...",
               {{" RESISTANCE NAME       : ", name}, {" RESISTANCE ID         : ", Value(n)}});
}

void KV_ADDRES(const Value& address) {
  idle_entries().push_back(Value::list_of({Value(active_server()), address}));
  note_table_write();
}

Value KV_GACIRCUIT() { return sysmem(sm::kFiringCircuit); }
Value KV_GABRANCH() { return sysmem(sm::kFiringBranch); }
Value KV_GARES() { return sysmem(sm::kFiringRes); }

namespace {
const BuiltinProc kProcs[] = {
    {"KV_NEWR", wrap<KV_NEWR>()},           {"KV_CALLR", wrap<KV_CALLR>()},
    {"KV_GRFUNC", wrap<KV_GRFUNC>()},       {"KV_NEWCIRCUIT", wrap<KV_NEWCIRCUIT>()},
    {"KV_MRESIS", wrap<KV_MRESIS>()},       {"KV_MSWITCH", wrap<KV_MSWITCH>()},
    {"KV_NEWBRANCH", wrap<KV_NEWBRANCH>()}, {"KV_BPATO", wrap<KV_BPATO>()},
    {"KV_BSWITCH", wrap<KV_BSWITCH>()},     {"KV_NRESIS", wrap<KV_NRESIS>()},
    {"KV_ADDRES", wrap<KV_ADDRES>()},       {"KV_GACIRCUIT", wrap<KV_GACIRCUIT>()},
    {"KV_GABRANCH", wrap<KV_GABRANCH>()},   {"KV_GARES", wrap<KV_GARES>()},
};
}  // namespace

ProcTable circuits_procs() { return kProcs; }

}  // namespace kv
