// How the class-and-object layer ends the process when a lookup fails: its lines go to the
// console and the process ends at once, without the error handler.
#pragma once

#include <initializer_list>
#include <string_view>

namespace kv {

// The exit code of a process ended by a failed class or object lookup.
inline constexpr int kLookupFailedExit = 1;

// Writes each line to the console, then ends the process with kLookupFailedExit.
[[noreturn]] void lookup_failed(std::initializer_list<std::string_view> lines);

// A stand-in for that end, for fuzzing and tests: it must not return (it throws); null puts the
// process end back. Returns the one it replaces. Should it return, the process ends as usual.
using LookupEnd = void (*)(int code);
LookupEnd swap_lookup_end(LookupEnd end);

}  // namespace kv
