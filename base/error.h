// The error path inside the framework: the public record, handler and raise (include/kv/error.h)
// and the shorthand the base operations use.
#pragma once

#include <string>

#include "kv/error.h"
#include "platform/files.h"

namespace kv {

static_assert(kOsSharingViolation == platform::kOsLockConflict);

// Shorthand for errors of the base operations (subsystem "BASE").
Value raise_base(int gencode, int subcode, std::string description, std::string operation = {});

}  // namespace kv
