// Runs a body in a child process that is expected to end the process itself (a failed lookup
// prints a console line and exits): reports what the console showed and how the child ended.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace kv::testing {

struct Ended {
  std::vector<std::string> console;  // the lines written, in order
  bool returned = false;             // the body came back instead of ending the process
  bool exited = false;               // the child ended through exit (not a signal)
  int exit_code = -1;
};

// Marks, on the console pipe, that the body came back.
inline constexpr std::string_view kReturnedMark = "\x01returned";

inline Ended run_until_exit(const std::function<void()>& body, unsigned seconds = 20) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    alarm(seconds);  // a body that hangs is killed and reported as not exited
    int fd = out[1];
    auto put = [fd](std::string_view s) {
      while (!s.empty()) {
        ssize_t n = write(fd, s.data(), s.size());
        if (n <= 0) _exit(3);
        s.remove_prefix(static_cast<size_t>(n));
      }
    };
    platform::console_capture(put);
    try {
      body();
    } catch (...) {  // the child must never return into the test runner
    }
    put(std::string(kReturnedMark) + "\n");
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);

  Ended e;
  e.exited = WIFEXITED(status);
  e.exit_code = e.exited ? WEXITSTATUS(status) : -1;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    if (line == kReturnedMark)
      e.returned = true;
    else
      e.console.push_back(std::move(line));
  }
  return e;
}

}  // namespace kv::testing
