/*
 * Holds the visibility level in system memory and runs the message check only while that level is
 * 2. KV_SVSL stores the level and hands level 3 to the installed start function, while KV_CVSER
 * reads the level through KV_GVSL and then calls the installed poll or, when that is null,
 * check_messages. Both function pointers are function-local statics shared by the whole process
 * and null until something is installed.
 */
#include "runtime/visibility_levels.h"

#include "base/leading_number.h"
#include "base/procedures.h"
#include "runtime/framework.h"
#include "runtime/message_check.h"
#include "runtime/registration.h"

namespace kv {

namespace {
MessagePoll& message_poll() {
  static MessagePoll poll = nullptr;
  return poll;
}
}  // namespace

InstallMessagePoll::InstallMessagePoll(MessagePoll poll) { message_poll() = poll; }

namespace {
Level3Start& level3_start() {
  static Level3Start start = nullptr;
  return start;
}
}  // namespace

Level3Start swap_level3_start(Level3Start start) {
  Level3Start old = level3_start();
  level3_start() = start;
  return old;
}

void KV_SVSL(const Value& level) {
  Value n = level.is_number() ? level : Value(leading_number(level.text_or_empty()));
  // Level 3 is recorded as level 2 plus the kL3On flag, so after KV_SVSL(3) KV_GVSL answers 2 and
  // KV_CVSER goes on polling.
  if (n.num() == 3) {
    sysmem(sm::kLevel) = Value(2);
    sysmem(sm::kL3On) = Value(true);
    // With no start function installed, level 3 ends in error 31 instead of a call through null.
    if (!level3_start()) {
      raise_kv(31, "Visibility level 3 needs the socket layer, which is not built in", "KV_SVSL");
      return;
    }
    level3_start()();
    return;
  }
  sysmem(sm::kLevel) = n;
}

Value KV_GVSL() { return sysmem(sm::kLevel); }

void KV_CVSER() {
  if (KV_GVSL().num_or(0) != 2) return;
  if (message_poll())
    message_poll()();
  else
    check_messages();
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_SVSL", wrap<KV_SVSL>()},
    {"KV_GVSL", wrap<KV_GVSL>()},
    {"KV_CVSER", wrap<KV_CVSER>()},
};
}  // namespace

ProcTable visibility_levels_procs() { return kProcs; }

}  // namespace kv
