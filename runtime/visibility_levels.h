// The visibility level (KV_SYSMEM field 28): at level 2 servers of separate processes meet
// through the shared tables of a directory; at any other level everything stays in the process.
// This module holds the level and the entry of the message check that the firing loop runs.
#pragma once

#include "base/value.h"
#include "kv/operations.h"

namespace kv {

// Sets the level to the number the text holds (0 when none). Level 3 is stored as 2 with the
// level-3 socket layer switched on (KV_SYSMEM field 43) and started (KV_L3STARTUP).
void KV_SVSL(const Value& level);
// The visibility level, a number.
Value KV_GVSL();
// The message check for the active server, once per turn of the firing loop: returns at once
// unless the level is 2; at level 2 it reads the shared message table (runtime/message_check.h).
void KV_CVSER();

// Starts the level-3 socket layer when KV_SVSL is given level 3. The framework's opening installs
// it once; swap_level3_start returns the one it replaces (tests put it back).
using Level3Start = void (*)();
Level3Start swap_level3_start(Level3Start start);

// Puts another poll in the message check's place at level 2, for tests of the firing loop;
// null puts the message check back.
using MessagePoll = void (*)();
struct InstallMessagePoll {
  explicit InstallMessagePoll(MessagePoll poll);
};

}  // namespace kv
