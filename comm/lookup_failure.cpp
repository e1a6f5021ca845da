/*
 * Prints a failed lookup's lines, then passes the exit code to the swappable handler in one static
 * slot, if set, before exiting the process.
 */
#include "comm/lookup_failure.h"

#include <utility>

#include "platform/console.h"
#include "platform/process_exit.h"

namespace kv {

namespace {
LookupEnd& lookup_end() {
  static LookupEnd end = nullptr;
  return end;
}
}  // namespace

LookupEnd swap_lookup_end(LookupEnd end) { return std::exchange(lookup_end(), end); }

void lookup_failed(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) platform::console_line(line);
  if (LookupEnd end = lookup_end()) end(kLookupFailedExit);
  platform::exit_process(kLookupFailedExit);
}

}  // namespace kv
