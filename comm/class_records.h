// The records of the class-and-object layer: a class (KV_CLASSES), an object (KV_OBJECTS) and
// an object's attribute (an element of the object's attribute list), and the object reference.
#pragma once

#include <cstdint>

#include "base/value.h"

namespace kv {

// KV_CLASSES record fields.
namespace cls {
enum : int {
  kServer = 1,
  kNumber = 2,  // from the server's class counter
  kName = 3,
  kParent = 4,      // parent class name; empty: no parent
  kAttributes = 5,  // "atom:shell:subshell" whose variables name the attributes
  kMethods = 6,     // "circuit\branch" whose resistances are the methods
  kFields = 6,
};
}
// KV_OBJECTS record fields.
namespace obj {
enum : int {
  kServer = 1,
  kNumber = 2,  // from the server's object counter
  kName = 3,
  kClassName = 4,   // as passed when the object was made
  kClass = 5,       // number of the object's class
  kAttributes = 6,  // list of attribute records, in the order first set
  kFields = 6,
};
}
// Attribute record fields.
namespace attr {
enum : int {
  kName = 1,   // as written when first set
  kKind = 2,   // "C", "N", "L", "D", "A", "B", "U", or "OBJECT" for an object reference
  kWidth = 3,  // always 50, never read
  kValue = 4,
  kFields = 4,
};
}

// An object reference: the list {"OBJECT", object number}.
Value object_reference(int64_t number);
// True for a two-element list whose first element is the text "OBJECT"; `number` gets the
// second element.
bool is_object_reference(const Value& v, int64_t* number = nullptr);
// The kind text an attribute record stores for a value.
const char* attribute_kind(const Value& v);

}  // namespace kv
