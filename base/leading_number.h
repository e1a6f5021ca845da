// The number a text holds: its leading numeric part, as the setters that take a number written
// as text read it ("2", " 1.50 s", "abc").
#pragma once

#include <string_view>

#include "base/value.h"

namespace kv {

// Skips leading blanks, then reads an optional sign, digits and an optional point with
// decimals; the rest is ignored. No digits give 0. The decimals are those written. An integer part
// too long for a number saturates at the largest one (of its sign); a fraction too small for one
// gives 0.
Number leading_number(std::string_view text);

}  // namespace kv
