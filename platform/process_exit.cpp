/*
 * Flushes the C streams, then ends by _exit, which skips atexit handlers and static destructors.
 */
#include "platform/process_exit.h"

#include <unistd.h>

#include <cstdio>

namespace kv::platform {

void exit_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace kv::platform
