/*
 * Keeps the variables in one map under their upper-cased names and counts accesses that could
 * change a watched one. declare() and the mutable find() go through var(), which raises that
 * count; the const find() raises it itself, and get() and set() build on these.
 */
#include "base/publics.h"

#include "base/error.h"
#include "base/process.h"

namespace kv {

Publics::Var* Publics::var(std::string_view name) {
  auto it = vars_.find(name);
  if (it == vars_.end()) return nullptr;
  if (it->second.watched) ++writes_;
  return &it->second;
}

Value& Publics::declare(std::string_view name) {
  if (Var* v = var(name)) return v->value;
  return vars_.emplace(upper(name), Var{}).first->second.value;
}

Value* Publics::find(std::string_view name) {
  Var* v = var(name);
  return v ? &v->value : nullptr;
}

const Value* Publics::find(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return nullptr;
  if (it->second.watched) ++writes_;
  return &it->second.value;
}

Value Publics::get(std::string_view name) const {
  if (const Value* v = find(name)) return *v;
  return raise_base(kGenNoVar, 1003, "Variable does not exist", upper(name));
}

void Publics::set(std::string_view name, Value v) { declare(name) = std::move(v); }

void Publics::watch(std::string_view name) {
  // Declared first, so the lookup below cannot miss.
  declare(name);
  vars_.find(name)->second.watched = true;
  // Raised here too, so that a result kept before the watch began does not pass as current.
  ++writes_;
}

void set_public(std::string_view name, Value v) { process().publics.set(name, std::move(v)); }

Value get_public(std::string_view name) { return process().publics.get(name); }

}  // namespace kv
