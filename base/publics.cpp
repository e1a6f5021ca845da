/*
 * Keeps public variables in a map that ignores case. Writing goes through declare, which creates
 * what is absent, while reading an undeclared name raises an error and creates nothing.
 */
#include "base/publics.h"

#include "base/error.h"
#include "base/process.h"

namespace kv {

Value& Publics::declare(std::string_view name) {
  auto it = vars_.find(name);
  if (it != vars_.end()) return it->second;
  // The returned reference survives later insertions, because rehashing an unordered_map does not
  // move its elements.
  return vars_.emplace(upper(name), Value()).first->second;
}

Value* Publics::find(std::string_view name) {
  auto it = vars_.find(name);
  return it == vars_.end() ? nullptr : &it->second;
}

const Value* Publics::find(std::string_view name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? nullptr : &it->second;
}

Value Publics::get(std::string_view name) const {
  if (const Value* v = find(name)) return *v;
  return raise_base(kGenNoVar, 1003, "Variable does not exist", upper(name));
}

void Publics::set(std::string_view name, Value v) { declare(name) = std::move(v); }

void set_public(std::string_view name, Value v) { process().publics.set(name, std::move(v)); }

Value get_public(std::string_view name) { return process().publics.get(name); }

}  // namespace kv
