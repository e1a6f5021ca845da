// The level-3 services that connecting, sending and disconnecting use while the socket layer is
// switched on (KV_SYSMEM field 43). The framework's opening installs the level-3 module's once
// (comm/level3.h); until then the protocol never takes its level-3 branches.
#pragma once

#include <string_view>

#include "base/value.h"

namespace kv {

struct Level3Hooks {
  // True when the named server has a service access point; as a side effect it loads that
  // point's address and port into the active server's level-3 object.
  bool (*has_access_point)(std::string_view server_name) = nullptr;  // KV_SSAP
  void (*connect)() = nullptr;                                       // KV_L3CON
  void (*send_value)(const Value& value) = nullptr;                  // KV_L3SV
  void (*send_data)(const Value& data) = nullptr;                    // KV_L3SD
  void (*disconnect)() = nullptr;                                    // KV_L3DIS
  // All five set: the level-3 branches may be taken.
  bool complete() const {
    return has_access_point && connect && send_value && send_data && disconnect;
  }
};

// Installs the hooks, replacing any installed before, and returns the ones replaced (tests put
// them back).
Level3Hooks install_level3_hooks(const Level3Hooks& hooks);
// The installed hooks; all null until the level-3 module installs them.
const Level3Hooks& level3_hooks();

}  // namespace kv
