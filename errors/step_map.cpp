#include "errors/step_map.h"

#include "base/number_text.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "errors/registration.h"
#include "runtime/circuits.h"
#include "runtime/framework.h"
#include "runtime/state_cache.h"

namespace kv {

namespace {

constexpr size_t kMaxStepText = 100;

// The step map's tables and the bindings, or null before KV_ON has created them: an error
// raised that early is reported without steps rather than failing in the lookup.
const List* table_or_null(const Value* slot) {
  return slot && slot->is_list() ? slot->list().get() : nullptr;
}

// Upper-cased, trimmed text of a field, for the matches of the lookup.
std::string key_of(const Value& v) { return upper(trim_view(v.text_or_empty())); }

std::string plain(int64_t n) { return number_plain(static_cast<double>(n), 0); }

void append_row(Value* slot, std::initializer_list<Value> fields) {
  fw_table(slot).push_back(Value::list_of(fields));
}

}  // namespace

namespace {
// The first record of `table` whose field `field` names `key` (trimmed, case ignored), or null.
const Value* first_naming(const List& table, int field, const std::string& key) {
  for (const Value& r : table)
    if (key_of(field_of(r, field)) == key) return &r;
  return nullptr;
}

// The first step row of the address whose line range holds `rel`, or null.
const Value* step_at(const List& steps, const std::string& key, int64_t rel) {
  for (const Value& s : steps)
    if (key_of(field_of(s, step_row::kAddress)) == key &&
        field_of(s, step_row::kFirst).int_or(0) <= rel &&
        rel <= field_of(s, step_row::kLast).int_or(0))
      return &s;
  return nullptr;
}
}  // namespace

std::string KV_ESMAP(const Value& name, const Value& line) {
  const RuntimeState& fw = runtime_state();
  const List* bindings = table_or_null(fw.resistances);
  const List* goals = table_or_null(fw.esgoal);
  const List* bases = table_or_null(fw.esres);
  const List* steps = table_or_null(fw.esstep);
  if (!bindings || !goals || !bases || !steps) return {};

  const std::string key = name.text_or_empty() + "()";
  const int64_t at = line.int_or(0);
  // The first matching binding decides, with or without step rows.
  const Value* b = first_naming(*bindings, binding::kCode, upper(trim_view(key)));
  if (!b) return {};
  const Value& address = field_of(*b, binding::kAddress);
  const std::string addr_key = key_of(address);
  std::string out;
  const Value* goal = first_naming(*goals, step_goal::kAddress, addr_key);
  if (goal) out += " Goal: " + field_of(*goal, step_goal::kGoal).text_or_empty();
  if (const Value* base = first_naming(*bases, step_base::kAddress, addr_key)) {
    const int64_t rel = at - field_of(*base, step_base::kBaseLine).int_or(0);
    if (const Value* step = goal ? step_at(*steps, addr_key, rel) : nullptr)
      out += " Step: " + field_of(*step, step_row::kText).text_or_empty();
    out += " Resistance: " + address.text_or_empty() + " Line: " + plain(rel) + " ( " + key +
           " , " + plain(at) + " ) \r\n";
  }
  if (!trim_view(out).empty()) out = "Called From: " + out;
  return out;
}

void KV_ESARES(const Value& address, const Value& base) {
  append_row(runtime_state().esres, {address, base});
}

void KV_ESAGOAL(const Value& address, const Value& goal) {
  append_row(runtime_state().esgoal, {address, goal});
}

void KV_ESASTEP(const Value& address, const Value& text, const Value& first, const Value& last) {
  Value t = text;
  if (t.is_text() && t.text().size() > kMaxStepText) t = Value(t.text().substr(0, kMaxStepText));
  append_row(runtime_state().esstep, {address, t, first, last});
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_ESMAP", wrap<KV_ESMAP>()},
    {"KV_ESARES", wrap<KV_ESARES>()},
    {"KV_ESAGOAL", wrap<KV_ESAGOAL>()},
    {"KV_ESASTEP", wrap<KV_ESASTEP>()},
};
}  // namespace

ProcTable step_map_procs() { return kProcs; }

}  // namespace kv
