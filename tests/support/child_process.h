// A child process that runs beside the test, for races between processes (a writer against a
// reader, several appenders, a writer killed mid-run). Unlike OtherProcess it does not wait
// for the body: the test goes on while the child runs.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace kv::testing {

class ChildProcess {
 public:
  // The body's answer is the child's exit status; the child never returns into the runner.
  explicit ChildProcess(const std::function<int()>& body) {
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      int rc = 3;
      try {
        rc = body();
      } catch (...) {
      }
      _exit(rc);
    }
  }
  ~ChildProcess() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status, or 128 + the signal that ended it.
  int wait() {
    if (waited_) return status_;
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  void kill_now() { kill(pid_, SIGKILL); }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = -1;
};

}  // namespace kv::testing
