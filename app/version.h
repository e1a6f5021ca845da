// The application's name, version and licence, as --version and the About box show them.
#pragma once

#ifndef KV_APP_VERSION
#define KV_APP_VERSION "unknown"
#endif

namespace kv::app {

inline constexpr const char* kProgramName = "pumpstation";
inline constexpr const char* kVersion = KV_APP_VERSION;
// No licence has been granted: the copyright holders keep every right.
inline constexpr const char* kLicence = "Proprietary: all rights reserved";
inline constexpr const char* kCopyright = "Copyright 2026-2027 the pumpstation authors";

}  // namespace kv::app
