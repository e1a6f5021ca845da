// A value in its canonical text: what a code text writes to get the value back, with lists shown
// with their elements. For programs on the framework that print what they get, and for tests.
#pragma once

#include <string>

#include "base/value.h"

namespace kv {

// NIL, .T. and .F.; numbers with their decimals ("0.90"); texts quoted with ' (with " when they
// hold a ', and as a sum of parts when they hold both); dates as mm/dd/yy (an empty one as
// "  /  /  "); lists as {a, b, {c}} ("{}" when empty, "{...}" for a list inside itself); code
// blocks as written.
std::string value_text(const Value& v);

}  // namespace kv
