// Public variables: process-wide variables found by name without regard to case. Programs set
// and read them through include/kv/publics.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/text.h"
#include "base/value.h"
#include "kv/publics.h"

namespace kv {

class Publics {
 public:
  // Declares the variable and returns its slot. Declaring one that exists already reuses it and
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

  // Declares the variable when needed and watches it: from now on every way of reaching it that
  // could change it raises writes(). Those are set(), declare() and the mutable find(), and also
  // get() and the const find(), since a list is held by reference and whoever is handed one can
  // change it in place.
  void watch(std::string_view name);
  // Raised whenever a watched variable may have been written, and by note_write(), which code
  // that hands out what a watched variable holds for changes in place calls. A result kept from
  // watched variables holds while this is unchanged; it never goes back.
  uint64_t writes() const { return writes_; }
  void note_write() { ++writes_; }

 private:
  struct Var {
    Value value;
    bool watched = false;
  };
  Var* var(std::string_view name);  // raises writes() for a watched one

  std::unordered_map<std::string, Var, CaseInsensitiveHash, CaseInsensitiveEq> vars_;
  mutable uint64_t writes_ = 0;  // raised by reads too: see watch()
};

}  // namespace kv
