#include "support/child_process.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "platform/input_lines.h"
#include "platform/paths.h"
#include "platform/process_exit.h"
#include "support/test_support.h"

namespace kv::testing {
namespace {

// The command line of a child body: the flag, the body's name, then its arguments.
constexpr std::string_view kBodyFlag = "--kv-child-body";
constexpr std::string_view kHoldFlag = "--kv-child-hold";

std::map<std::string, ChildBody>& bodies() {
  static std::map<std::string, ChildBody> b;
  return b;
}

ChildEnd end_of(const platform::ProcessEnd& e) {
  return e.killed ? ChildEnd::killed(kKilledSignal) : ChildEnd::exited(e.code);
}

// Runs the body; a holding child then answers "y" or "n" on its standard output and keeps what
// the body took until its standard input closes or `at_most_ms` passes (negative: for good).
int run_body(ChildBody body, const std::vector<std::string>& args, bool hold, int64_t at_most_ms) {
  int code = 3;
  try {
    ErrorCatcher errors;  // a run-time error throws, as in the test
    code = body(args);
  } catch (...) {
  }
  if (!hold) return code;
  std::fputs(code == 0 ? "y\n" : "n\n", stdout);
  if (std::fflush(stdout) != 0) return 2;
  std::string line;
  const int64_t step = at_most_ms < 0 ? 60000 : at_most_ms;
  for (;;) {
    const platform::InputState s = platform::next_input_line(line, step);
    if (s == platform::InputState::kClosed ||
        (s == platform::InputState::kNothing && at_most_ms >= 0))
      break;
  }
  // Lets go at once: the end of a process (one with sanitizers above all) can take longer than a
  // waiter's patience.
  process().areas.close_all();
  return 0;
}

}  // namespace

ChildBodyRegistration::ChildBodyRegistration(const char* name, ChildBody body) {
  bodies()[name] = body;
}

void run_child_body_if_asked(int argc, char** argv) {
  if (argc < 3) return;
  const std::string_view flag = argv[1];
  if (flag != kBodyFlag && flag != kHoldFlag) return;
  const bool hold = flag == kHoldFlag;
  int arg = 2;
  int64_t at_most_ms = -1;
  if (hold) at_most_ms = std::strtoll(argv[arg++], nullptr, 10);
  auto found = bodies().find(argv[arg++]);
  if (found == bodies().end()) platform::exit_process(4);
  const std::vector<std::string> args(argv + arg, argv + argc);
  platform::exit_process(run_body(found->second, args, hold, at_most_ms));
}

std::ostream& operator<<(std::ostream& out, const ChildEnd& end) {
  if (end.signal != 0) return out << "signal " << end.signal;
  return out << "exit " << end.code;
}

namespace {
platform::Process start_program(const std::vector<std::string>& args) {
  auto p = platform::process_start(platform::executable_path(), args, true, true);
  if (!p)
    throw std::runtime_error("cannot start the test program again: system error " +
                             std::to_string(p.error().code));
  return *p;
}
}  // namespace

ChildProcess ChildProcess::start(const char* body, const std::vector<std::string>& args) {
  std::vector<std::string> line{std::string(kBodyFlag), body};
  line.insert(line.end(), args.begin(), args.end());
  ChildProcess child;
  child.started_ = start_program(line);
  return child;
}

ChildProcess ChildProcess::hold(const char* body, const std::vector<std::string>& args,
                                std::optional<std::chrono::milliseconds> at_most) {
  std::vector<std::string> line{std::string(kHoldFlag),
                                std::to_string(at_most ? at_most->count() : -1), body};
  line.insert(line.end(), args.begin(), args.end());
  ChildProcess child;
  child.started_ = start_program(line);
  child.holding_ = true;
  char answer[2] = {};
  child.ok_ =
      platform::file_read(child.started_.output, answer, 2).value_or(0) >= 1 && answer[0] == 'y';
  return child;
}

bool ChildProcess::send(std::string_view text) {
  return started_.input != platform::kNoFile &&
         platform::file_write(started_.input, text.data(), text.size()).has_value();
}

void ChildProcess::close_input() {
  platform::file_close(std::exchange(started_.input, platform::kNoFile));
}

std::string ChildProcess::output() {
  std::string text;
  char buf[4096];
  for (int64_t n; (n = platform::file_read(started_.output, buf, sizeof buf).value_or(0)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  return text;
}

bool ChildProcess::read_line(std::string& line) {
  line.clear();
  for (char c; platform::file_read(started_.output, &c, 1).value_or(0) == 1;) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();  // a text-mode line end
      return true;
    }
    line += c;
  }
  return false;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      started_(std::exchange(other.started_, platform::Process{})),
      release_(std::exchange(other.release_, -1)),
      holding_(other.holding_),
      ok_(other.ok_),
      end_(other.end_) {}

ChildProcess::~ChildProcess() {
  if (end_ || (pid_ <= 0 && started_.id == -1)) return;
  // A holding child is let go; any other still running is ended.
  if (!holding_) kill();
  try {
    wait();
  } catch (const std::exception&) {  // already reaped: nothing is left to wait for
  }
}

void ChildProcess::kill() {
  if (end_) return;
  if (pid_ > 0) kill_copy(pid_);
  if (started_.id != -1) platform::process_kill(started_);
}

ChildEnd ChildProcess::wait() {
  if (end_) return *end_;
  if (pid_ > 0) {
    if (release_ >= 0) close_release(std::exchange(release_, -1));
    end_ = wait_for_copy(pid_);
    return *end_;
  }
  close_input();  // a holding child lets go
  platform::ProcessEnd e;
  platform::process_wait(started_, -1, e);
  platform::file_close(std::exchange(started_.output, platform::kNoFile));
  end_ = end_of(e);
  return *end_;
}

}  // namespace kv::testing
