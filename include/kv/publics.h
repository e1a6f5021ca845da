// Public variables: process-wide variables found by name without regard to case, which code
// texts name.
#pragma once

#include <string_view>

#include "kv/export.h"
#include "kv/value.h"

namespace kv {

// The process's public variables, for programs on the framework: set declares when needed;
// get of a name never declared is a run-time error whose recovery answer is returned.
KV_EXPORT void set_public(std::string_view name, Value v);
KV_EXPORT Value get_public(std::string_view name);

}  // namespace kv
