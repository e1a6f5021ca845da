// Ending the process.
#pragma once

namespace kv::platform {

// Flushes the standard streams and ends the process at once with the exit code.
[[noreturn]] void exit_process(int code);

}  // namespace kv::platform
