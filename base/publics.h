// Public variables: process-wide variables found by name without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/text.h"
#include "base/value.h"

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

// The process's public variables, for programs on the framework: set declares when needed;
// get of a name never declared is a run-time error whose recovery answer is returned.
void set_public(std::string_view name, Value v);
Value get_public(std::string_view name);

}  // namespace kv
