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

// The static inside the function is ready at first use, so an InstallVetoCompletion object may be
// constructed during another file's static initialisation.
VetoCompletion& veto_completion() {
  static VetoCompletion f = nullptr;
  return f;
}

// The same calls serve two sections: with flag 2 they build records, with 3 those that have a veto
// form pass their argument on. With other values the building calls do nothing.
bool circuit_section() { return kv_flag3() == 2; }
bool veto_section() { return kv_flag3() == 3; }

// Without an installed completion the call is dropped; the callers return either way and add no
// record.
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

[[gnu::noinline]] Value run_entry(BindingIndex::Entry& entry, const List& table) {
  Value recovery;
  const std::shared_ptr<const Expr>* parsed = parsed_binding(entry, table, recovery);
  if (!parsed) return recovery;
  // A copy keeps the tree alive should the code switch the framework on again.
  std::shared_ptr<const Expr> expr = *parsed;
  return evaluate(*expr);
}

// A binding's tree that is more than one call without arguments.
[[gnu::noinline]] Value run_tree(const BindingIndex::Entry& entry) {
  // A copy keeps the tree alive should the code switch the framework on again.
  std::shared_ptr<const Expr> expr = entry.expr;
  return evaluate(*expr);
}

// The empty argument list "()" of the code gives way to the caller's argument part.
[[gnu::noinline]] Value run_with_arguments(const BindingIndex::Entry& entry, const List& table,
                                           std::string_view arguments) {
  const std::string& code =
      handles::text(handles::field(table[entry.position - 1], binding::kCode));
  std::string text(code.substr(0, code.size() >= 2 ? code.size() - 2 : 0));
  text += trim_view(arguments);
  return evaluate(text);
}

// Takes what calls by address read of the tables, where all of it is as the framework made it.
[[gnu::noinline]] void take_call_view(RuntimeState& rt, const Publics& pub) {
  CallView& v = rt.call_view;
  v.writes = CallView::kNotTaken;
  const Value* sm = rt.sysmem;
  if (!rt.on || !rt.as || !rt.as->is_number() || !rt.resistances || !rt.resistances->is_list() ||
      !sm || !sm->is_list() || sm->size() < sm::kFields)
    return;
  v.as = rt.as->num();
  v.server = handles::active(rt);
  // Code that reads a watched table raises the count on every call: mostly the same tables.
  if (v.bindings != rt.resistances->list()) v.bindings = rt.resistances->list();
  if (v.sysmem != sm->list()) v.sysmem = sm->list();
  v.check_running = &(*v.sysmem)[sm::kCheckRunning - 1];
  v.writes = pub.writes();
}

// What a call by address does with what the index found.
Value call_hit(const BindingIndex::Hit& hit, const List& table, std::string_view address) {
  if (!hit.entry) return Value();
  if (hit.paren != address.size())
    return run_with_arguments(*hit.entry, table, address.substr(hit.paren));
  if (!hit.tree) return run_entry(*hit.entry, table);
  if (!is_leaf_call(*hit.tree)) return run_tree(*hit.entry);
  return call_leaf(*hit.tree);
}

// The call by address the long way: any address, and a binding whose code is not parsed yet.
[[gnu::noinline]] Value call_looked_up(RuntimeState& rt, const List& table, int64_t server,
                                       std::string_view address) {
  return call_hit(rt.bindings.lookup(table, rt.resistances, server, address, &rt.last_call), table,
                  address);
}

// The same for an address that the short way did not find.
[[gnu::noinline]] Value call_not_as_bound(RuntimeState& rt, const List& table, int64_t server,
                                          std::string_view address) {
  return call_hit(rt.bindings.lookup_rest(table, rt.resistances, server, address, &rt.last_call),
                  table, address);
}

// The call by address with every table checked, while the call view is not taken.
[[gnu::noinline]] Value call_checked(RuntimeState& rt, std::string_view address) {
  if (handles::checked_area_pending(rt)) restore_checked_work_area(rt);
  return call_looked_up(rt, handles::bindings(rt), handles::active(rt), address);
}

// The call by address, inline in its two callers: most calls find the call view current and
// name a key as bound whose code is one call; the rest go the long way out of line.
[[gnu::always_inline]] inline Value call_bound(std::string_view address) {
  Process& p = process();
  RuntimeState& rt = p.layers.get<RuntimeState>(Layer::Runtime);
  const CallView& v = rt.call_view;
  const bool current =
      v.writes == p.publics.writes() && rt.as && rt.as->is_number() && rt.as->num() == v.as;
  if (!current) [[unlikely]] {
    take_call_view(rt, p.publics);
    if (v.writes == CallView::kNotTaken) return call_checked(rt, address);
  }
  // Most calls run outside the message check.
  if (v.check_running->logical_or(false)) [[unlikely]]
    return call_checked(rt, address);
  const List& table = *v.bindings;
  // The entry's tree is the code text's as long as the index holds: a change in place goes
  // through binding_table(), which discards the entries.
  const BindingIndex::Found found =
      rt.bindings.lookup_as_bound(table, v.server, address, &rt.last_call);
  if (!found.tree) [[unlikely]] {
    if (found.entry) return run_entry(*found.entry, table);
    return call_not_as_bound(rt, table, v.server, address);
  }
  if (!is_leaf_call(*found.tree)) [[unlikely]]
    return run_tree(*found.entry);
  return call_leaf_to(p, procedure_of(p, *found.tree), *found.tree);
}

}  // namespace

Value call_address(std::string_view address) { return call_bound(address); }

Value KV_CALLR(const Value& address) {
  return call_bound(address.is_text() ? std::string_view(address.text()) : std::string_view());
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

// The new row starts with an empty resistance and the switch "OFF", so a circuit stays off until a
// later call sets its switch. Raising the counter first is what lets most_recent_circuit find this
// row.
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

// Has no veto form, unlike KV_MRESIS: outside the circuit section it does nothing.
void KV_MSWITCH(const Value& sw) {
  if (!circuit_section()) return;
  if (size_t c = most_recent_circuit()) circuits()[c - 1][circuit::kSwitch] = sw;
}

void KV_NEWBRANCH(const Value& name) {
  if (veto_section()) return complete_veto(CircuitCall::kNewBranch, name);
  if (!circuit_section()) return;
  // The counter stands for the newest circuit, so a branch belongs to the circuit created just
  // before it. KV_NEWCIRCUIT does not touch the branch counter: after branches 1 and 2 in one
  // circuit, the next circuit's first branch gets 3.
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
