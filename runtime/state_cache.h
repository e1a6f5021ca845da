// The runtime's own process state: direct handles on the framework's public variables, taken by
// KV_ON, and the index that finds a code binding by address without scanning the binding table.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/layer_state.h"
#include "base/process.h"
#include "base/table_view.h"
#include "base/value.h"
#include "runtime/binding_index.h"

namespace kv {

// What a run of the firing loop learnt that the next run can use (runtime/firing_loop.cpp).
struct FiringMemo;
struct FiringMemoDelete {
  void operator()(FiringMemo* m) const;
};

// What a call by address reads of the framework's tables before it looks the address up (the
// binding table, the active server, whether the message check runs), taken once and trusted
// while no watched variable was written and no framework table changed (Publics::writes(), as
// the firing loop's view) and KV_AS holds the number it was taken at. Not taken while anything
// is unusual (no KV_AS number, a table that is no list, a short KV_SYSMEM record): calls then
// take the checked path.
struct CallView {
  static constexpr uint64_t kNotTaken = ~uint64_t{0};  // a count of writes never reached
  uint64_t writes = kNotTaken;
  double as = 0;  // KV_AS as taken
  int64_t server = 0;
  // Held, so that what they point into stays valid whatever called code does with the tables.
  ListRef bindings, sysmem;
  const Value* check_running = nullptr;  // in sysmem
};

// The runtime's own process state.
struct RuntimeState {
  bool on = false;          // KV_ON has run
  uint64_t on_runs = 0;     // times KV_ON has run: a firing loop ends when its server is discarded
  uint64_t res_writes = 0;  // times KV_RES was handed out for changes in place
  // Scalars.
  Value* visible = nullptr;  // KV_VISIBLE
  Value* as = nullptr;       // KV_AS
  Value* flag = nullptr;     // KV_FLAG
  Value* flag2 = nullptr;    // KV_FLAG2
  Value* flag3 = nullptr;    // KV_FLAG3
  // Tables, in the order KV_ON creates them.
  Value* servers = nullptr;      // KV_SERVERS
  Value* resistances = nullptr;  // KV_RESISTANCES
  Value* atoms = nullptr;        // KV_ATOMS
  Value* shells = nullptr;       // KV_SHELLS
  Value* subshells = nullptr;    // KV_SUBSHELLS
  Value* vars = nullptr;         // KV_VARS
  Value* vessels = nullptr;      // KV_VESSELS
  Value* vsatoms = nullptr;      // KV_VSATOMS
  Value* reactions = nullptr;    // KV_REACTIONS
  Value* ritems = nullptr;       // KV_RITEMS
  Value* circuits = nullptr;     // KV_CIRCUITS
  Value* branches = nullptr;     // KV_BRANCHES
  Value* res = nullptr;          // KV_RES
  Value* vetos = nullptr;        // KV_VETOS
  Value* channels = nullptr;     // KV_CHANNELS
  Value* connections = nullptr;  // KV_CONNECTIONS
  Value* sysmem = nullptr;       // KV_SYSMEM
  Value* sssys = nullptr;        // KV_SSSYS
  Value* nets = nullptr;         // KV_NETS
  Value* vdfsa = nullptr;        // KV_VDFSA
  Value* areas = nullptr;        // KV_AREAS
  Value* idle = nullptr;         // KV_IDLE
  Value* classes = nullptr;      // KV_CLASSES
  Value* objects = nullptr;      // KV_OBJECTS
  Value* sap = nullptr;          // KV_SAP
  Value* esres = nullptr;        // KV_ESRES
  Value* esgoal = nullptr;       // KV_ESGOAL
  Value* esstep = nullptr;       // KV_ESSTEP

  // Handed out, emptied, when the framework is used before KV_ON or a field does not exist and
  // the error handler answers instead of ending the process.
  List spare_table;
  Value spare_field;

  BindingIndex bindings;
  // The address called by address last and the binding it found (call_address).
  BindingIndex::Memo last_call;
  CallView call_view;
  // Taken by the running firing loop and given back when it ends; a loop run inside fired code
  // finds none and starts its own.
  std::unique_ptr<FiringMemo, FiringMemoDelete> firing_memo;
};

// The runtime's state, in its layer slot. KV_ON resets it; reset_process() drops it.
inline RuntimeState& runtime_state() { return process().layers.get<RuntimeState>(Layer::Runtime); }

}  // namespace kv
