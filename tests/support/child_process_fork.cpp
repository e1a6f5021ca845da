// The copies made by fork, for the bodies given as functions (systems with fork only).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/console.h"
#include "support/child_process.h"

namespace kv::testing {
namespace {

// Marks, on the console pipe, that the body came back.
constexpr std::string_view kReturnedMark = "\x01returned";

void make_pipe(int fds[2]) {
  if (pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
}

}  // namespace

ChildProcess ChildProcess::run(const std::function<int()>& body) {
  ChildProcess child;
  child.pid_ = fork();
  if (child.pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child.pid_ == 0) {
    int code = 3;
    try {
      code = body();
    } catch (...) {
    }
    // _exit skips the exit handlers and static destructors copied from the test, and drops
    // unflushed stdio text, which would otherwise come out twice.
    _exit(code);
  }
  return child;
}

ChildProcess ChildProcess::hold(const std::function<bool()>& body,
                                std::optional<std::chrono::milliseconds> at_most) {
  int ready[2], done[2];
  make_pipe(ready);
  make_pipe(done);
  ChildProcess child = run([&] {
    close(ready[0]);
    // The child must drop its own copy of the write end: while a copy stays open, the poll below
    // never sees the pipe close.
    close(done[1]);
    char answer = 'n';
    try {
      if (body()) answer = 'y';
    } catch (...) {
    }
    if (write(ready[1], &answer, 1) != 1) return 2;
    // Nothing is written to this pipe: closing its other end wakes poll with a hang-up. Without
    // at_most the timeout is -1, which waits for good; after a signal the wait starts again with
    // the full time.
    pollfd released{done[0], POLLIN, 0};
    while (poll(&released, 1, at_most ? static_cast<int>(at_most->count()) : -1) < 0 &&
           errno == EINTR) {
    }
    return 0;
  });
  // With this end closed here, a child that dies before answering makes the read below return 0,
  // so ok_ becomes false and the test does not hang.
  close(ready[1]);
  close(done[0]);
  child.release_ = done[1];
  child.holding_ = true;
  char answer = 0;
  child.ok_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
  return child;
}

void close_release(int fd) { close(fd); }

void kill_copy(int64_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

ChildEnd wait_for_copy(int64_t pid) {
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so EINTR waits again.
  while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0)
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  return WIFSIGNALED(status) ? ChildEnd::killed(WTERMSIG(status))
                             : ChildEnd::exited(WEXITSTATUS(status));
}

std::string read_to_end(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

Ended run_until_exit(const std::function<void()>& body, unsigned seconds) {
  int out[2];
  make_pipe(out);
  ChildProcess child = ChildProcess::run([&] {
    close(out[0]);
    alarm(seconds);
    const int fd = out[1];
    auto put = [fd](std::string_view s) {
      while (!s.empty()) {
        const ssize_t n = write(fd, s.data(), s.size());
        if (n <= 0) _exit(3);
        s.remove_prefix(static_cast<size_t>(n));
      }
    };
    platform::console_capture(put);
    try {
      body();
    } catch (...) {
    }
    put(std::string(kReturnedMark) + "\n");
    return 0;
  });
  // The parent's own write end must go first, or read_to_end would never see the end of the pipe.
  close(out[1]);
  // Reading comes before wait(): a child with more output than the pipe holds blocks in write
  // until someone reads, and would never end.
  const std::string text = read_to_end(out[0]);

  Ended ended;
  ended.end = child.wait();
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    if (line == kReturnedMark)
      ended.returned = true;
    else
      ended.console.push_back(std::move(line));
  }
  return ended;
}

}  // namespace kv::testing
