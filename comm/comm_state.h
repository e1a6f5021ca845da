// The communication layer's own process state: what cannot live in the framework's public
// tables (indexes over them, open network state). KV_ON and reset_process() drop it.
#pragma once

#include "base/layer_state.h"
#include "base/process.h"
#include "comm/object_index.h"

namespace kv {

struct CommState {
  // Vetos, channels, connections and the connection protocol.

  // Classes and objects.
  ObjectIndexes objects;

  // The level-3 socket layer.
};

inline CommState& comm_state() { return process().layers.get<CommState>(Layer::Comm); }

}  // namespace kv
