// Paths the process needs to know about itself.
#pragma once

#include <string>

namespace kv::platform {

// Full path of the running executable; empty when the system cannot tell.
std::string executable_path();

}  // namespace kv::platform
