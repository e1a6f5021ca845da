// The visibility level (KV_SYSMEM field 28): at level 2 servers of separate processes meet
// through the shared tables of a directory; at any other level everything stays in the process.
// This module holds the level and the entry of the message check that the firing loop runs.
#pragma once

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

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
