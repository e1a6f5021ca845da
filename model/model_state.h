// The data model's own process state, in its layer slot: what its modules keep to avoid walking
// KV_VARS again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/layer_state.h"
#include "base/process.h"
#include "base/table_view.h"
#include "base/value.h"

namespace kv {

// The positions in KV_VARS of the records of the open virtual data file (the electrons of its
// data subshell), in table order: record n is positions[n - 1]. It describes the table its view
// holds as it was when `var_edits` was current, for the subshell `atom`/`shell`/`subshell`.
struct RecordIndex {
  TableView vars;
  uint64_t var_edits = 0;
  int64_t atom = 0, shell = 0, subshell = 0;
  std::vector<size_t> positions;  // from 0
};

struct ModelState {
  // Raised whenever electrons leave KV_VARS or move to another subshell, so that indexes over
  // the table start anew. Appends need no count: they land at the end, where indexes catch up.
  uint64_t var_edits = 0;
  RecordIndex records;
};

inline ModelState& model_state() { return process().layers.get<ModelState>(Layer::Model); }

}  // namespace kv
