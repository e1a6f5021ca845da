// The runtime's own process state: direct handles on the framework's public variables, taken by
// KV_ON, and the index that finds a code binding by address without scanning the binding table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/layer_state.h"
#include "base/process.h"
#include "base/value.h"

namespace kv {

// Finds the first binding of a server for an address (trimmed, upper-cased, in full). Kept in
// step with KV_RESISTANCES, which only grows: new records are indexed when they are first needed.
class BindingIndex {
 public:
  struct Entry {
    size_t position = 0;  // in KV_RESISTANCES, from 1
    // The binding's code text as last parsed, and its tree, so a call needs no parse lookup.
    std::string code;
    std::shared_ptr<const Expr> expr;
  };
  // The first binding of `server` whose normalised address equals `key` (already trimmed and
  // upper-cased), or null. The entry stays valid while generation() is unchanged.
  Entry* find(const List& bindings, int64_t server, std::string_view key);
  void clear();
  // Changes whenever entries are discarded (the table was replaced, or clear()). A caller that
  // keeps an Entry* or a miss may trust it while this and, for a miss, the table's size hold.
  uint64_t generation() const { return generation_; }

 private:
  void catch_up(const List& bindings);
  // Addresses are short: an 8-byte-at-a-time multiply-mix beats the library's byte hash.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
  };
  using Map = std::unordered_map<std::string, Entry, Hash, std::equal_to<>>;
  const List* indexed_list_ = nullptr;
  ListRef held_;  // the framework's table that indexed_list_ is
  size_t indexed_ = 0;
  uint64_t generation_ = 0;
  std::unordered_map<int64_t, Map> by_server_;
  // The map of the server asked for last: calls come in runs for one server.
  bool last_valid_ = false;
  int64_t last_server_ = 0;
  Map* last_map_ = nullptr;  // null: the server has no bindings
};

// What a run of the firing loop learnt that the next run can use (runtime/firing_loop.cpp).
struct FiringMemo;
struct FiringMemoDelete {
  void operator()(FiringMemo* m) const;
};

struct FrameworkCache {
  bool on = false;       // KV_ON has run
  uint64_t on_runs = 0;  // times KV_ON has run: a firing loop ends when its server is discarded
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
  // The address called last and the binding it found: calls come in runs of one address, and a
  // hit skips the key and the index. Trusted while the index, the table and the server hold.
  struct LastCall {
    std::string address;               // as given, with its argument part
    size_t paren = std::string::npos;  // where the argument part begins
    int64_t server = 0;
    uint64_t generation = 0;
    const List* table = nullptr;
    size_t size = 0;  // the table may grow past it: a first match stays the first
    BindingIndex::Entry* entry = nullptr;
  } last_call;
  std::string scratch;  // reused for normalised addresses, so a call allocates nothing
  // Taken by the running firing loop and given back when it ends; a loop run inside fired code
  // finds none and starts its own.
  std::unique_ptr<FiringMemo, FiringMemoDelete> firing_memo;
};

// The runtime's state, in its layer slot. KV_ON resets it; reset_process() drops it.
inline FrameworkCache& framework_cache() {
  return process().layers.get<FrameworkCache>(Layer::Runtime);
}

}  // namespace kv
