/*
 * Reports a failed class or object lookup on the console and never returns to its caller.
 */
#include "comm/lookup_failure.h"

#include "platform/console.h"
#include "platform/process_exit.h"

namespace kv {

void lookup_failed(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) platform::console_line(line);
  platform::exit_process(kLookupFailedExit);
}

}  // namespace kv
