// Child processes for tests of what crosses processes: a lock or an exclusive open that another
// process holds, races between processes, and code that ends its own process. A child never
// returns into the test runner: it leaves through an exit or is ended from outside.
//
// Two kinds of child. A named child body (KV_CHILD_BODY) runs in a fresh start of the test
// program, on every system. A body given as a function runs in a copy of the test process made by
// fork, so it sees everything the test set up; systems without fork (Windows) have no such copy,
// and a test that needs one begins with KV_REQUIRE_FORK(), which skips it there with the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.h"

namespace kv::testing {

// Set by the build on systems with POSIX calls (fork, descriptors, pipes, signals).
#if KV_TESTS_POSIX
inline constexpr bool kForkAvailable = true;
#else
inline constexpr bool kForkAvailable = false;
#endif
#define KV_REQUIRE_FORK()                                                                       \
  do {                                                                                          \
    if (!::kv::testing::kForkAvailable)                                                         \
      GTEST_SKIP() << "its child runs in a copy of the test process (fork), which this system " \
                      "does not make";                                                          \
  } while (false)
// For a test that reaches under the platform layer with POSIX calls; its POSIX part sits in
// #if KV_TESTS_POSIX.
#define KV_REQUIRE_POSIX()                                                                       \
  do {                                                                                           \
    if (!::kv::testing::kForkAvailable)                                                          \
      GTEST_SKIP() << "it reaches under the platform layer with POSIX calls, which this system " \
                      "has not";                                                                 \
  } while (false)

// A child body: its arguments are the texts the parent gave; its answer is the exit code.
using ChildBody = int (*)(const std::vector<std::string>& args);
struct ChildBodyRegistration {
  ChildBodyRegistration(const char* name, ChildBody body);
};
// Defines a child body `name` that ChildProcess::start and ChildProcess::hold can run.
#define KV_CHILD_BODY(name)                                                    \
  int name(const std::vector<std::string>& args);                              \
  const ::kv::testing::ChildBodyRegistration name##_registration(#name, name); \
  int name(const std::vector<std::string>& args)

// For the test program's main: when the command line asks for a child body, runs it and ends
// the process with its answer; otherwise returns.
void run_child_body_if_asked(int argc, char** argv);

// How a child ended: through exit with a code, or by a signal.
struct ChildEnd {
  static ChildEnd exited(int code) { return {code, 0}; }
  static ChildEnd killed(int signal) { return {-1, signal}; }
  bool operator==(const ChildEnd&) const = default;

  int code = -1;   // -1 when a signal ended the child
  int signal = 0;  // 0 when the child exited
};
// The signal a child ended from outside shows (SIGKILL's number, on every system).
inline constexpr int kKilledSignal = 9;
// "exit 3" or "signal 9", for failed expectations.
std::ostream& operator<<(std::ostream& out, const ChildEnd& end);

class ChildProcess {
 public:
  // Starts the named child body with `args` in a fresh start of this program; its standard input
  // and output are pipes to the test (send(), close_input(), output()).
  static ChildProcess start(const char* body, const std::vector<std::string>& args = {});
  // Starts the named child body and waits for its answer (ok() when it answered 0). The child
  // then keeps what the body took, locks or open tables, until this guard ends, or lets go by
  // itself after `at_most`.
  static ChildProcess hold(const char* body, const std::vector<std::string>& args,
                           std::optional<std::chrono::milliseconds> at_most = std::nullopt);

  // Runs `body` in a child while the test goes on. The body's answer is the child's exit code
  // (3 when it throws).
  static ChildProcess run(const std::function<int()>& body);

  // Runs `body` in a child and waits for its answer (ok()). The child then keeps what the body
  // took, locks or open tables, until this guard ends, or lets go by itself after `at_most`.
  // The body must open its own tables: the ones it inherits share their open file with the
  // parent, and closing them would drop the parent's locks.
  static ChildProcess hold(const std::function<bool()>& body,
                           std::optional<std::chrono::milliseconds> at_most = std::nullopt);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  // A holding child is let go, any other child still running is killed; both are waited for.
  ~ChildProcess();

  // For hold: the body ran and returned true.
  bool ok() const { return ok_; }
  // For start: writes to the child's standard input, or closes it (its reads then end).
  bool send(std::string_view text);
  void close_input();
  // For start: the child's standard output until the child closes it.
  std::string output();
  // For start: the next line the child wrote, without its line end; false once it closed its
  // output first.
  bool read_line(std::string& line);

  // Ends the child at once from outside (SIGKILL where there are signals).
  void kill();
  // Waits for the child's end, letting a holding child go first; later calls give the same.
  ChildEnd wait();

 private:
  ChildProcess() = default;

  int64_t pid_ = -1;           // a copy made by fork
  platform::Process started_;  // a fresh start of the program
  int release_ = -1;           // a holding copy lets go when this end of its pipe closes
  bool holding_ = false;
  bool ok_ = false;
  std::optional<ChildEnd> end_;
};

// Reads the end of a pipe until every writer has closed it, then closes it.
std::string read_to_end(int fd);

// Waits for, or ends, a copy made by fork.
ChildEnd wait_for_copy(int64_t pid);
void kill_copy(int64_t pid);
void close_release(int fd);

// What a child that should end its own process wrote on the console, and how it ended.
struct Ended {
  std::vector<std::string> console;  // the lines written, in order
  bool returned = false;             // the body came back (or threw) instead of ending the process
  ChildEnd end;
};

// Runs `body` in a child that is expected to end the process itself (a failed lookup prints a
// console line and exits). A body that hangs is ended by SIGALRM after `seconds`.
Ended run_until_exit(const std::function<void()>& body, unsigned seconds = 20);

}  // namespace kv::testing
