#include "platform/input_lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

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

InputState next_input_line(std::string& line, int64_t wait_ms) {
  if (take_line(line)) return InputState::kLine;
  while (!ended()) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(wait_ms));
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
  }
  if (!pending().empty()) {
    line.swap(pending());
    pending().clear();
    return InputState::kLine;
  }
  return InputState::kClosed;
}

}  // namespace kv::platform
