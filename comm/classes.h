// Classes and their objects: defining and deleting them, the class chain that inheritance by
// parent name builds, and the listings of a class level's attribute and method names. A class
// names a parent class, a subshell whose variables are its attributes and a branch whose
// resistances are its methods; member paths (comm/objects.h) read and call through them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "comm/class_records.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// Direct access to the two tables, held so that code run meanwhile cannot free them, for code
// that may change their records in place: the name indexes look at the table anew afterwards.
// Each raises a run-time error when KV_ON has not run (and then hands out an empty table).
ListRef class_table_ref();
ListRef object_table_ref();
// The same for code that only reads the table or appends records to it.
ListRef class_table_to_read();
ListRef object_table_to_read();

// An object's class, then each parent class by name, with the attribute and method names of
// every class in chain order. Names are views into the tables: valid until code runs or a
// table changes.
struct ClassChain {
  struct Member {
    std::string_view name;
    size_t cls = 0;  // index into `classes`
  };
  std::vector<size_t> classes;  // positions in KV_CLASSES
  std::vector<Member> attributes;
  std::vector<Member> methods;
  bool has_attribute(std::string_view name) const;  // trimmed, case ignored, equal in full
};
// Builds the chain of an object record of the active server into `out`. A class that is not
// found, a parent that names no class, and a parent chain that comes back to a class on it end
// the process.
void build_chain(const Value& object, ClassChain& out);

// Splits `text` at every `sep` (n separators give n + 1 parts).
void split_parts(std::string_view text, std::string_view sep, std::vector<std::string_view>& out);

}  // namespace kv
