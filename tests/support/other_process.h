// A second process for tests of what crosses processes (byte-range locks): it runs a body,
// tells the parent whether the body succeeded, and keeps what it took until the guard ends.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace kv::testing {

class OtherProcess {
 public:
  // The child opens its own tables: the state it inherits stays untouched, since tables the
  // parent opened share their open file with the child and closing them would drop the
  // parent's locks.
  explicit OtherProcess(const std::function<bool()>& body) {
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(done[1]);
      char c = 'n';
      try {
        if (body()) c = 'y';
      } catch (...) {  // the child must never return into the test runner
      }
      if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) < 0) _exit(2);
      _exit(0);  // once the parent lets go
    }
    close(ready[1]);
    close(done[0]);
    release_ = done[1];
    char c = 0;
    ok_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~OtherProcess() {
    close(release_);
    waitpid(pid_, nullptr, 0);
  }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;
  // The body ran and returned true.
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ok_ = false;
};

}  // namespace kv::testing
