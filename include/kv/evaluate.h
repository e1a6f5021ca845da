// Evaluating code texts such as "RPEPPI1()" or "NAME = 'X' .AND. N > 2": calls of registered
// procedures with literal arguments, names of public variables, arithmetic, comparisons,
// .AND. .OR. .NOT., parentheses and code blocks {|| expr}.
#pragma once

#include <string_view>

#include "kv/export.h"
#include "kv/value.h"

namespace kv {

// Evaluates a text; an invalid text or a failure inside it goes through the run-time error
// path, and the handler's answer is the result.
KV_EXPORT Value evaluate(std::string_view text);

}  // namespace kv
