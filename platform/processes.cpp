/*
 * Starts a child with posix_spawn, optionally with pipes on its standard input and output, and
 * follows it by its pid. process_start hands the caller the open pipe ends, which nothing here
 * closes later. process_wait reaps the child and sets id to -1, which turns a later process_kill
 * into a no-op.
 */
#include "platform/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace kv::platform {

Result<Process> process_start(const std::string& program, const std::vector<std::string>& args,
                              bool pipe_input, bool pipe_output) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) ::close(fd);
  };
  if ((pipe_input && ::pipe2(in, O_CLOEXEC) != 0) ||
      (pipe_output && ::pipe2(out, O_CLOEXEC) != 0)) {
    const int err = errno;
    close_all();
    return failure(err);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The pipes are close-on-exec but the dup2 copies are not, so the child keeps them just as
  // descriptors 0 and 1.
  if (pipe_input) posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  if (pipe_output) posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int r = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) {
    close_all();
    return failure(r);
  }
  if (pipe_input) ::close(in[0]);
  // With the child's output end still open here, reading its output would never reach the end.
  if (pipe_output) ::close(out[1]);
  // A write to a program that has ended fails instead of ending this process.
  ::signal(SIGPIPE, SIG_IGN);
  return Process{pid, pipe_input ? in[1] : kNoFile, pipe_output ? out[0] : kNoFile};
}

bool process_wait(Process& p, int64_t wait_ms, ProcessEnd& end) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    int status = 0;
    // A negative wait blocks in waitpid; otherwise WNOHANG gives 0 while the child runs, and the
    // loop asks again every 2 ms until the deadline.
    const pid_t r = ::waitpid(static_cast<pid_t>(p.id), &status, wait_ms < 0 ? 0 : WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r > 0) {
      end = WIFSIGNALED(status) ? ProcessEnd{-1, true} : ProcessEnd{WEXITSTATUS(status), false};
      p.id = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void process_kill(const Process& p) {
  // kill with -1 would signal every process this one may signal.
  if (p.id > 0) ::kill(static_cast<pid_t>(p.id), SIGKILL);
}

bool pipe_readable(FileHandle h, int64_t wait_ms) {
  pollfd fd{h, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&fd, 1, static_cast<int>(wait_ms));
    if (r < 0 && errno == EINTR) continue;
    // A hang-up without data also makes poll return above 0, so a pipe closed by its writers
    // counts as readable.
    return r > 0;
  }
}

void set_environment_variable(const std::string& name, const char* value) {
  if (value)
    ::setenv(name.c_str(), value, 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace kv::platform
