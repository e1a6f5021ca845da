// The codes of files.h for what a POSIX call failed with, shared by the POSIX side's files
// (files.cpp defines them); the Windows side has codes of its own.
#pragma once

#include <string>

namespace kv::platform::posix {

// errno as a code of files.h; codes without a counterpart are passed on as they are.
int os_code(int err);
// ENOENT for `path`: kOsFileNotFound when its directory exists, kOsPathNotFound otherwise.
int missing_code(const std::string& path);

}  // namespace kv::platform::posix
