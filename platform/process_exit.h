// Ending the process.
#pragma once

namespace kv::platform {

// Flushes the standard streams and ends the process at once with the exit code.
[[noreturn]] void exit_process(int code);

// Makes a write to a pipe whose reader went away fail like any other write, instead of ending
// the process with a signal (Windows behaves so already).
void fail_writes_to_closed_pipes();

}  // namespace kv::platform
