#include "platform/input_lines.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/file_watch.h"

namespace kv::platform {

namespace {
// Bytes read but not yet handed out; standard input is one per process.
std::string& pending() {
  static std::string s;
  return s;
}
bool& ended() {
  static bool e = false;
  return e;
}

bool take_line(std::string& line) {
  std::string& p = pending();
  size_t nl = p.find('\n');
  if (nl == std::string::npos) return false;
  line.assign(p, 0, nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  p.erase(0, nl + 1);
  return true;
}
}  // namespace

namespace {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits up to `wait_ms` for standard input to be readable: 1 when it is, 0 when the time passed
// or `watch` saw a change, -1 on a failure.
int wait_for_input(int64_t wait_ms, FileWatch* watch) {
  if (!watch) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(wait_ms, 60000)));
  }
  const int64_t deadline = now_ms() + wait_ms;
  for (;;) {
    if (watch->changed()) return 0;
    const int64_t handle = watch->wait_handle();
    int64_t left = std::max<int64_t>(deadline - now_ms(), 0);
    // Without a handle to wait on, the watch is asked again every millisecond.
    if (handle < 0) left = std::min<int64_t>(left, 1);
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {static_cast<int>(handle), POLLIN, 0}};
    int ready = ::poll(fds, handle < 0 ? 1 : 2, static_cast<int>(std::min<int64_t>(left, 60000)));
    if (ready < 0) return -1;
    if (fds[0].revents) return 1;
    if (ready == 0 && now_ms() >= deadline) return 0;
  }
}

InputState next_line(std::string& line, int64_t wait_ms, FileWatch* watch) {
  if (take_line(line)) return InputState::kLine;
  while (!ended()) {
    int ready = wait_for_input(wait_ms, watch);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return InputState::kNothing;
    char buf[4096];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ended() = true;
      break;
    }
    pending().append(buf, static_cast<size_t>(n));
    if (take_line(line)) return InputState::kLine;
    wait_ms = 0;  // a part of a line came: take what else is there without waiting again
    watch = nullptr;
  }
  if (!pending().empty()) {
    line.swap(pending());
    pending().clear();
    return InputState::kLine;
  }
  return InputState::kClosed;
}

}  // namespace

InputState next_input_line(std::string& line, int64_t wait_ms) {
  return next_line(line, wait_ms, nullptr);
}

InputState next_input_line(std::string& line, int64_t wait_ms, FileWatch& watch) {
  return next_line(line, wait_ms, &watch);
}

}  // namespace kv::platform
