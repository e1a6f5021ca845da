// Programs this process starts, their standard input and output through pipes: for tests of what
// crosses processes, and for programs that drive other programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"

namespace kv::platform {

// How a program ended: with an exit code, or ended from outside (kill) before it could exit.
struct ProcessEnd {
  int code = -1;        // the exit code; -1 when ended from outside
  bool killed = false;  // ended by process_kill or by a signal
  bool operator==(const ProcessEnd&) const = default;
};

struct Process {
  int64_t id = -1;              // the system's handle or number of the process
  FileHandle input = kNoFile;   // writes to its standard input, when asked for
  FileHandle output = kNoFile;  // reads its standard output, when asked for
};

// Starts `program` (a path) with `args`. Standard input and output are pipes to this process when
// asked for, else this process's own; standard error is always its own. Fails with the system's
// code when the program cannot be started.
Result<Process> process_start(const std::string& program, const std::vector<std::string>& args,
                              bool pipe_input, bool pipe_output);
// Waits at most `wait_ms` (negative: for good) for the end; false while it still runs. Once it
// has given the end, the process is gone and `id` may not be used again.
bool process_wait(Process& p, int64_t wait_ms, ProcessEnd& end);
// Ends the process from outside; a process_wait must still follow.
void process_kill(const Process& p);

// Waits at most `wait_ms` (0: not at all) until a read of the pipe would not block: bytes came,
// or every writer closed it.
bool pipe_readable(FileHandle h, int64_t wait_ms);

// The number of this process: current_process_id(), declared in platform/files.h.

// Sets an environment variable of this process, which the programs it starts inherit; a null
// value removes it.
void set_environment_variable(const std::string& name, const char* value);

}  // namespace kv::platform
