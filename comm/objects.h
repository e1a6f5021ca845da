// Member paths on objects: reading an attribute or calling a method (KV_OOP2), setting an
// attribute (KV_OOP1), the with object that completes a path beginning with ".", and the
// in-method flag. A path is an object name and one or more parts, each after a "."; parts
// before the last may go through attributes that hold object references. A method call fires
// the method's resistance through KV_CALLR with the object as the current object (THIS).
#pragma once

#include "base/value.h"
#include "kv/operations.h"

namespace kv {

// The attribute's value, or the method's result. The first part may be THIS or THISOBJ (the
// current object) or MYSUPER (the current object, the method taken from further up the chain).
// A failed lookup ends the process; a missing method whose name begins with INIT or CLASSINIT
// gives nothing.
Value KV_OOP2(const Value& path);
// Sets the attribute: updates the object's first attribute whose name begins with the member,
// else adds it. A first part beginning with THIS names the current object.
void KV_OOP1(const Value& path, const Value& value);
void KV_WITHOBJ(const Value& name);
void KV_EWITHOBJECT();
// True while a method's resistance runs.
Value KV_CASMETHOD();

}  // namespace kv
