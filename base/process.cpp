#include "base/process.h"

#include <memory>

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
}

}  // namespace kv
