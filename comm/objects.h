// Member paths on objects: reading an attribute or calling a method (KV_OOP2), setting an
// attribute (KV_OOP1), the with object that completes a path beginning with ".", and the
// in-method flag. A path is an object name and one or more parts, each after a "."; parts
// before the last may go through attributes that hold object references. A method call fires
// the method's resistance through KV_CALLR with the object as the current object (THIS).
#pragma once

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone
