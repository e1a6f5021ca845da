/*
 * Ends the process without atexit handlers or static destructors, and ignores SIGPIPE where it
 * exists.
 */
#include "platform/process_exit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace kv::platform {

void exit_process(int code) {
  // _Exit need not flush stdio, so buffered output could be lost.
  std::fflush(nullptr);
  std::_Exit(code);
}

void fail_writes_to_closed_pipes() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace kv::platform
