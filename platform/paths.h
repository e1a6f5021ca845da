// Paths the process needs to know about itself.
#pragma once

#include <string>
#include <string_view>

namespace kv::platform {

// Full path of the running executable; empty when the system cannot tell.
std::string executable_path();

// The directory part of a path: everything before its last separator ("/", and on Windows "\\"
// too); empty when it has none.
std::string directory_of(std::string_view path);

}  // namespace kv::platform
