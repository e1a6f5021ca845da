#include "base/process.h"

#include <memory>

#include "platform/clock.h"
#include "platform/console.h"

namespace kv {

namespace {
std::unique_ptr<Process>& holder() {
  static std::unique_ptr<Process> p = std::make_unique<Process>();
  return p;
}
}  // namespace

Process& process() { return *holder(); }

void reset_process() {
  holder()->areas.close_all();
  holder() = std::make_unique<Process>();
  // The platform's test overrides belong to the process state a test sets up: a reset ends them.
  platform::set_monotonic_clock({});
  platform::console_capture({});
}

}  // namespace kv
