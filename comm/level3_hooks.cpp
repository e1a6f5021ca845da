#include "comm/level3_hooks.h"

#include <utility>

namespace kv {

namespace {
// Program-wide like the procedure table: installed by static initialisers, not process state.
Level3Hooks& hooks_slot() {
  static Level3Hooks hooks;
  return hooks;
}
}  // namespace

Level3Hooks install_level3_hooks(const Level3Hooks& hooks) {
  return std::exchange(hooks_slot(), hooks);
}

const Level3Hooks& level3_hooks() { return hooks_slot(); }

}  // namespace kv
