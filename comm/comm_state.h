// The communication layer's own process state: what cannot live in the framework's public
// tables (indexes over them, open network state). KV_ON and reset_process() drop it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/layer_state.h"
#include "base/process.h"
#include "base/value.h"
#include "comm/object_index.h"

namespace kv {

struct CommState {
  // Vetos, channels, connections and the connection protocol.
  // Level 2: the connection id each server uses for a target (keyed by the server's position
  // and the target's name, trimmed and upper-cased), so that a connection with several targets
  // addresses each under its own connect request.
  std::map<std::pair<int64_t, std::string>, int64_t> target_ids;
  // Requests that were not written to the message table (a refused lock or an abandoned append).
  uint64_t unwritten_requests = 0;
  // The targets of the last write whose request was not written.
  std::vector<Value> refused_targets;
  // RequestBatch: how many live, and whether a write left the message table open for them.
  int request_batches = 0;
  bool batch_left_open = false;

  // Classes and objects.
  ObjectIndexes objects;
  // The class (position in KV_CLASSES) whose method runs now, 0 outside methods: a super call
  // looks above it, so each override's MYSUPER reaches the method it overrides.
  size_t method_class = 0;

  // The level-3 socket layer.
};

inline CommState& comm_state() { return process().layers.get<CommState>(Layer::Comm); }

}  // namespace kv
