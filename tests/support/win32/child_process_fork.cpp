// Windows makes no copy of a running process: the bodies given as functions cannot run, and the
// tests that give them skip themselves first (KV_REQUIRE_FORK).
#include <stdexcept>

#include "support/child_process.h"

namespace kv::testing {
namespace {
[[noreturn]] void no_fork() {
  throw std::logic_error("a child body given as a function needs fork: use KV_REQUIRE_FORK()");
}
}  // namespace

ChildProcess ChildProcess::run(const std::function<int()>&) { no_fork(); }
ChildProcess ChildProcess::hold(const std::function<bool()>&,
                                std::optional<std::chrono::milliseconds>) {
  no_fork();
}
std::string read_to_end(int) { no_fork(); }
Ended run_until_exit(const std::function<void()>&, unsigned) { no_fork(); }
void close_release(int) {}
void kill_copy(int64_t) {}
ChildEnd wait_for_copy(int64_t) { no_fork(); }

}  // namespace kv::testing
