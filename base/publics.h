// Public variables: process-wide variables found by name without regard to case. Programs set
// and read them through include/kv/publics.h.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/text.h"
#include "base/value.h"
#include "kv/publics.h"

namespace kv {

class Publics {
 public:
  // Declares the variable and returns its slot. Declaring one that exists reuses it and
  // keeps its value; a new one holds nothing. Slots stay valid for the life of the process.
  Value& declare(std::string_view name);
  // The slot, or null when no variable of that name was declared.
  Value* find(std::string_view name);
  const Value* find(std::string_view name) const;
  // Reads the variable; a name that was never declared is a run-time error ("Variable does
  // not exist") whose recovery answer is returned.
  Value get(std::string_view name) const;
  // Declares when needed and stores the value.
  void set(std::string_view name, Value v);
  size_t size() const { return vars_.size(); }

 private:
  std::unordered_map<std::string, Value, CaseInsensitiveHash, CaseInsensitiveEq> vars_;
};

}  // namespace kv
