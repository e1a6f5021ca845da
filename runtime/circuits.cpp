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

// ---- Binding index --------------------------------------------------------------------------

size_t BindingIndex::Hash::operator()(std::string_view s) const {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  }
  h ^= h >> 29;
  return static_cast<size_t>(h);
}

void BindingIndex::clear() {
  indexed_list_ = nullptr;
  held_.reset();
  indexed_ = 0;
  by_server_.clear();
  last_valid_ = false;
  ++generation_;
}

void BindingIndex::catch_up(const List& bindings) {
  if (indexed_list_ != &bindings || indexed_ > bindings.size()) {
    by_server_.clear();
    indexed_ = 0;
    indexed_list_ = &bindings;
    held_ = handles::owner_of(framework_cache().resistances, bindings);
    ++generation_;
  }
  last_valid_ = false;
  for (; indexed_ < bindings.size(); ++indexed_) {
    const Value& rec = bindings[indexed_];
    int64_t server = field_of(rec, binding::kServer).int_or(0);
    std::string key = upper(trim_view(field_of(rec, binding::kAddress).text_or_empty()));
    by_server_[server].try_emplace(std::move(key), Entry{indexed_ + 1, {}, {}});  // first wins
  }
}

BindingIndex::Entry* BindingIndex::find(const List& bindings, int64_t server,
                                        std::string_view key) {
  if (indexed_list_ != &bindings || indexed_ != bindings.size()) catch_up(bindings);
  if (!last_valid_ || last_server_ != server) {
    auto s = by_server_.find(server);
    last_map_ = s == by_server_.end() ? nullptr : &s->second;
    last_server_ = server;
    last_valid_ = true;
  }
  if (!last_map_) return nullptr;
  auto it = last_map_->find(key);
  return it == last_map_->end() ? nullptr : &it->second;
}

// ---- Code bindings ----------------------------------------------------------------------------

void KV_NEWR(const Value& code, const Value& address) {
  List& b = resistances();
  b.push_back(Value::list_of({Value(active_server()), code, address}));
  trace_screen(" Creating New RESISTANCE...", {{" FUNCTION NAME                : ", code},
                                               {" RESISTANCE ADDRESS           : ", address}});
}

void restore_checked_work_area() { restore_checked_work_area(handles::fw()); }

void restore_checked_work_area(const FrameworkCache& c) {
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

void binding_key(std::string_view address, std::string& key) {
  std::string_view proper = trim_view(address.substr(0, address.find('(')));
  key.resize(proper.size());
  const char* from = proper.data();
  char* to = key.data();
  size_t n = proper.size();
  // Eight characters at a time: each byte from 'a' to 'z' loses its 0x20 bit.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  for (; n >= 8; n -= 8, from += 8, to += 8) {
    uint64_t w;
    std::memcpy(&w, from, 8);
    const uint64_t low7 = w & ~kHigh;
    const uint64_t from_a = low7 + (0x80 - 'a') * kOnes;      // high bit set for >= 'a'
    const uint64_t past_z = low7 + (0x80 - 'z' - 1) * kOnes;  // high bit set for > 'z'
    const uint64_t lower = (from_a ^ past_z) & ~w & kHigh;
    w ^= lower >> 2;
    std::memcpy(to, &w, 8);
  }
  for (; n > 0; --n, ++from, ++to) {
    const char ch = *from;
    *to = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
  }
}

const std::shared_ptr<const Expr>* parsed_binding(BindingIndex::Entry& entry, const List& table,
                                                  Value& recovery) {
  const std::string& code =
      handles::text(handles::field(table[entry.position - 1], binding::kCode));
  if (!entry.expr || entry.code != code) {
    std::shared_ptr<const Expr> parsed = process().exprs.get(code, &recovery);
    if (!parsed) return nullptr;
    entry.code = code;
    entry.expr = std::move(parsed);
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
  FrameworkCache& c = handles::fw();
  if (handles::checked_area_pending(c)) restore_checked_work_area(c);
  List& table = handles::bindings(c);
  const int64_t server = handles::active(c);
  FrameworkCache::LastCall& last = c.last_call;
  BindingIndex::Entry* entry = last.entry;
  if (!entry || last.generation != c.bindings.generation() || last.table != &table ||
      table.size() < last.size || last.server != server ||
      !handles::same_text(last.address, address)) {
    binding_key(address, c.scratch);
    entry = c.bindings.find(table, server, c.scratch);
    last.entry = entry;
    if (!entry) return Value();
    last.address.assign(address);
    last.paren = address.find('(');
    last.server = server;
    last.generation = c.bindings.generation();
    last.table = &table;
    last.size = table.size();
  }
  const std::string& code =
      handles::text(handles::field(table[entry->position - 1], binding::kCode));
  if (last.paren == std::string_view::npos) {
    if (entry->expr && handles::same_text(entry->code, code)) {
      if (is_leaf_call(*entry->expr)) return call_leaf(*entry->expr);
      // A copy keeps the tree alive should the code switch the framework on again.
      std::shared_ptr<const Expr> expr = entry->expr;
      return evaluate(*expr);
    }
    return run_entry(*entry, table);
  }
  // The empty argument list "()" of the code gives way to the caller's argument part.
  std::string text(code.substr(0, code.size() >= 2 ? code.size() - 2 : 0));
  text += trim_view(address.substr(last.paren));
  return evaluate(text);
}

Value KV_CALLR(const Value& address) {
  return call_address(address.is_text() ? std::string_view(address.text()) : std::string_view());
}

Value KV_GRFUNC(const Value& address) {
  restore_checked_work_area();
  const std::string& want = address.text_or_empty();
  int64_t as = active_server();
  for (const Value& rec : resistances()) {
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
  res_table().push_back(Value::list_of(
      {Value(active_server()), Value(circuit_no), Value(branch_no), Value(n), name}));
  trace_screen(" Creating New RESISTANCE...",
               {{" RESISTANCE NAME       : ", name}, {" RESISTANCE ID         : ", Value(n)}});
}

void KV_ADDRES(const Value& address) {
  idle_entries().push_back(Value::list_of({Value(active_server()), address}));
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
