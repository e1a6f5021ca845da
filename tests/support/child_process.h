// Child processes for tests of what crosses processes: a lock or an exclusive open that another
// process holds, races between processes, and code that ends its own process. A child never
// returns into the test runner: it leaves through _exit or is ended by a signal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kv::testing {

// How a child ended: through exit with a code, or by a signal.
struct ChildEnd {
  static ChildEnd exited(int code) { return {code, 0}; }
  static ChildEnd killed(int signal) { return {-1, signal}; }
  bool operator==(const ChildEnd&) const = default;

  int code = -1;   // -1 when a signal ended the child
  int signal = 0;  // 0 when the child exited
};
// "exit 3" or "signal 9", for failed expectations.
std::ostream& operator<<(std::ostream& out, const ChildEnd& end);

class ChildProcess {
 public:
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
  // Ends the child with SIGKILL.
  void kill();
  // Waits for the child's end, letting a holding child go first; later calls give the same.
  ChildEnd wait();

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;
  int release_ = -1;  // a holding child lets go when this end of its pipe closes
  bool ok_ = false;
  std::optional<ChildEnd> end_;
};

// Reads the end of a pipe until every writer has closed it, then closes it.
std::string read_to_end(int fd);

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
