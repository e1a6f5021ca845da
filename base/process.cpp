#include "base/process.h"

#include <memory>

#include "platform/clock.h"
#include "platform/console.h"

namespace kv {

namespace {
std::unique_ptr<Process>& holder() {
  static std::unique_ptr<Process> p;
  return p;
}
}  // namespace

namespace detail {
Process* current_process = nullptr;

Process& first_process() {
  holder() = std::make_unique<Process>();
  current_process = holder().get();
  return *current_process;
}
}  // namespace detail

void reset_process() {
  process().areas.close_all();
  // The new state is current before the old one goes: its destructors may reach process().
  auto fresh = std::make_unique<Process>();
  detail::current_process = fresh.get();
  holder() = std::move(fresh);
  // The platform's test overrides belong to the process state a test sets up: a reset ends them.
  platform::set_monotonic_clock({});
  platform::console_capture({});
}

}  // namespace kv
