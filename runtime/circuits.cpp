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

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

// Eight characters upper-cased at once: each byte from 'a' to 'z' loses its 0x20 bit.
inline uint64_t upper8(uint64_t w) {
  const uint64_t low7 = w & ~kHigh;
  const uint64_t from_a = low7 + (0x80 - 'a') * kOnes;      // high bit set for >= 'a'
  const uint64_t past_z = low7 + (0x80 - 'z' - 1) * kOnes;  // high bit set for > 'z'
  const uint64_t lower = (from_a ^ past_z) & ~w & kHigh;
  return w ^ (lower >> 2);
}

inline uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
// The n (1 to 7) bytes at p, in the low bytes of a word; `whole` bytes of text are readable
// from p + n - whole, so a text of eight bytes or more is read as one word ending at p + n.
inline uint64_t load_tail(const char* p, size_t n, size_t whole) {
  if (whole >= 8) return load8(p + n - 8) >> (8 * (8 - n));
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i)
    w |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return w;
}

// Copies a text of at most 64 bytes, inline: eight bytes at a time, the tail as one word ending
// at the text's end.
inline void copy_short(char* to, std::string_view from) {
  const size_t n = from.size();
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) std::memcpy(to + i, from.data() + i, 8);
    std::memcpy(to + n - 8, from.data() + n - 8, 8);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Where an address's argument part begins: its first "(", or its end.
inline size_t paren_of(std::string_view address) {
  // Eight bytes at a time, inline: addresses are short and the library's search is a call.
  const char* p = address.data();
  const size_t n = address.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t x = load8(p + i) ^ ('(' * kOnes);
    const uint64_t found = (x - kOnes) & ~x & kHigh;  // the lowest set byte is the first "("
    if (found) return i + static_cast<size_t>(__builtin_ctzll(found) / 8);
  }
  for (; i < n; ++i)
    if (p[i] == '(') return i;
  return n;
}

// The part of an address a binding is found by: before `paren`, trimmed.
inline std::string_view address_proper(std::string_view address, size_t paren) {
  size_t n = paren;
  size_t i = 0;
  while (i < n) {
    const char c = address[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    ++i;
  }
  while (n > i && address[n - 1] == ' ') --n;
  return address.substr(i, n - i);
}
inline std::string_view address_proper(std::string_view address) {
  return address_proper(address, paren_of(address));
}

// The hash of a key as upper-cased, for the server; never 0. Keys are short: eight bytes at a
// time through a multiply-mix.
inline uint64_t key_hash(std::string_view key, int64_t server) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size() ^ (static_cast<uint64_t>(server) << 20);
  const char* p = key.data();
  size_t n = key.size();
  for (; n >= 8; n -= 8, p += 8) {
    h = (h ^ upper8(load8(p))) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (n > 0) h = (h ^ upper8(load_tail(p, n, key.size()))) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  return h | 1;
}

// Whether `given`, upper-cased, equals `stored` (upper case already), in one pass.
inline bool same_key(const char* stored, std::string_view given) {
  const char* p = given.data();
  size_t n = given.size();
  for (; n >= 8; n -= 8, p += 8, stored += 8)
    if (upper8(load8(p)) != load8(stored)) return false;
  return n == 0 || upper8(load_tail(p, n, given.size())) == load_tail(stored, n, given.size());
}

}  // namespace

void BindingIndex::restart() {
  slots_.assign(16, Slot{});
  used_ = 0;
  long_keys_.clear();
  entries_.clear();
  ++generation_;
}

void BindingIndex::clear() {
  view_.reset();
  restart();
}

void BindingIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.size() * 2, Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.hash) continue;
    size_t i = (s.hash >> 32) & mask;
    while (slots_[i].hash) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void BindingIndex::add(const Value& record, size_t position) {
  const int64_t server = handles::int_of(handles::field(record, binding::kServer));
  binding_key(handles::text(handles::field(record, binding::kAddress)), scratch_);
  const uint64_t h = key_hash(scratch_, server);
  const size_t mask = slots_.size() - 1;
  size_t i = (h >> 32) & mask;
  for (; slots_[i].hash; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.hash == h && s.server == server && s.key_size == scratch_.size() &&
        std::memcmp(key_of(s), scratch_.data(), scratch_.size()) == 0)
      return;  // the first binding wins
  }
  Slot& s = slots_[i];
  s.hash = h;
  s.server = server;
  s.key_size = static_cast<uint32_t>(scratch_.size());
  if (scratch_.size() <= kInlineKey) {
    std::memcpy(s.key, scratch_.data(), scratch_.size());
  } else {
    s.key_at = static_cast<uint32_t>(long_keys_.size());
    long_keys_ += scratch_;
  }
  entries_.push_back(Entry{position, {}});
  s.entry = &entries_.back();
  if (++used_ * 4 > slots_.size() * 3) grow();
}

BindingIndex::Entry* BindingIndex::find(const List& bindings, const ListRef& owner, int64_t server,
                                        std::string_view address) {
  return find_key(bindings, owner, server, address_proper(address));
}

BindingIndex::Entry* BindingIndex::find_key(const List& bindings, const ListRef& owner,
                                            int64_t server, std::string_view key) {
  if (!view_.current(bindings)) [[unlikely]] {
    view_.catch_up(
        bindings, owner, [this] { restart(); }, [&](size_t i) { add(bindings[i], i + 1); });
  }
  const uint64_t h = key_hash(key, server);
  const size_t mask = slots_.size() - 1;
  for (size_t i = (h >> 32) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.hash) return nullptr;
    if (s.hash == h && s.server == server && s.key_size == key.size() && same_key(key_of(s), key))
      return s.entry;
  }
}

size_t BindingIndex::memory() const {
  return slots_.capacity() * sizeof(Slot) + long_keys_.capacity() + entries_.size() * sizeof(Entry);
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

void binding_key(std::string_view address, std::string& key) {
  std::string_view proper = address_proper(address);
  key.resize(proper.size());
  const char* from = proper.data();
  char* to = key.data();
  size_t n = proper.size();
  for (; n >= 8; n -= 8, from += 8, to += 8) {
    const uint64_t w = upper8(load8(from));
    std::memcpy(to, &w, 8);
  }
  for (; n > 0; --n, ++from, ++to) *to = upper_char(*from);
}

const std::shared_ptr<const Expr>* parsed_binding(BindingIndex::Entry& entry, const List& table,
                                                  Value& recovery) {
  if (!entry.expr) {
    const std::string& code =
        handles::text(handles::field(table[entry.position - 1], binding::kCode));
    std::shared_ptr<const Expr> parsed = process().exprs.get(code, &recovery);
    if (!parsed) return nullptr;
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
  RuntimeState& rt = handles::fw();
  if (handles::checked_area_pending(rt)) restore_checked_work_area(rt);
  const List& table = handles::bindings(rt);
  const int64_t server = handles::active(rt);
  RuntimeState::LastCall& last = rt.last_call;
  BindingIndex::Entry* entry = last.entry;
  if (!entry || last.generation != rt.bindings.generation() || !rt.bindings.holds(table) ||
      last.server != server ||
      !handles::same_text(std::string_view(last.address, last.size), address)) {
    const size_t paren = paren_of(address);
    entry = rt.bindings.find_key(table, handles::owner_of(rt.resistances, table), server,
                                 address_proper(address, paren));
    last.entry = entry;
    if (!entry) return Value();
    if (address.size() > RuntimeState::LastCall::kLongest) {
      last.entry = nullptr;  // found, but not kept
    } else {
      copy_short(last.address, address);
      last.size = address.size();
    }
    last.paren = paren == address.size() ? std::string_view::npos : paren;
    last.server = server;
    last.generation = rt.bindings.generation();
  }
  if (last.paren == std::string_view::npos) {
    // The entry's tree is the code text's as long as the index holds: a change in place goes
    // through binding_table(), which discards the entries.
    if (const Expr* e = entry->expr.get()) [[likely]] {
      if (is_leaf_call(*e)) return call_leaf(*e);
      // A copy keeps the tree alive should the code switch the framework on again.
      std::shared_ptr<const Expr> expr = entry->expr;
      return evaluate(*expr);
    }
    return run_entry(*entry, table);
  }
  // The empty argument list "()" of the code gives way to the caller's argument part.
  const std::string& code =
      handles::text(handles::field(table[entry->position - 1], binding::kCode));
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
