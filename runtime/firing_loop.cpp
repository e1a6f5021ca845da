#include "runtime/firing_loop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/evaluator.h"
#include "base/leading_number.h"
#include "base/leaf_call.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/publics.h"
#include "base/text.h"
#include "platform/clock.h"
#include "runtime/circuit_control.h"
#include "runtime/circuits.h"
#include "runtime/framework.h"
#include "runtime/handles.h"
#include "runtime/registration.h"
#include "runtime/state_cache.h"
#include "runtime/system_work.h"
#include "runtime/visibility_levels.h"

namespace kv {

namespace {

// The loop reads through the framework's handles for every resistance it fires. The runtime's
// state stays at its address while a loop runs (KV_ON renews it in place).
using handles::field;
using handles::int_of;
using handles::text;

// The active server's record, or null when anything is unusual (no server, a replaced or
// short record): the caller then takes the checked path of server_field and its error.
inline const List* active_record(const RuntimeState& rt) {
  if (!rt.on || !rt.servers->is_list() || !rt.as->is_number()) return nullptr;
  const List& s = *rt.servers->list();
  const double as = rt.as->num();
  if (!(as >= 1 && as <= static_cast<double>(s.size()))) return nullptr;
  const Value& rec = s[static_cast<size_t>(as) - 1];
  return rec.is_list() && rec.size() >= static_cast<size_t>(srv::kFields) ? rec.list().get()
                                                                          : nullptr;
}

inline bool flag(const RuntimeState& rt, int n) {
  if (const List* rec = active_record(rt))
    return (*rec)[static_cast<size_t>(n) - 1].logical_or(false);
  return server_field(n).logical_or(false);
}

bool has_text(const std::string& s) { return !trim_view(s).empty(); }

// Copies a text field into a reused buffer (no allocation once the buffer is large enough).
void copy_text(std::string& to, const Value& record, int n) {
  to.assign(field_of(record, n).text_or_empty());
}

// Copies `n` bytes inline, as words that may overlap: the names copied for every fire are short,
// and the library's copy is a call.
inline void copy_bytes(char* to, const char* from, size_t n) {
  auto word = [&]<typename W>(W, size_t at) {
    W w;
    std::memcpy(&w, from + at, sizeof w);
    std::memcpy(to + at, &w, sizeof w);
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) word(uint64_t{}, i);
    word(uint64_t{}, n - 8);
  } else if (n >= 4) {
    word(uint32_t{}, 0);
    word(uint32_t{}, n - 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Stores a name into a field, reusing the field's text buffer.
inline void store_name(Value& to, const Value& name) {
  if (to.is_text() && name.is_text()) {
    std::string& t = to.text();
    const std::string& from = name.text();
    if (t.size() == from.size())
      copy_bytes(t.data(), from.data(), from.size());
    else
      t.assign(from);
  } else {
    to = name;
  }
}

// Stores a name into a KV_SYSMEM field.
inline void set_sysmem_text(const RuntimeState& rt, int n, const Value& name) {
  if (Value* to = handles::sysmem_field(rt, n))
    store_name(*to, name);
  else
    sysmem(n) = name;
}

// A binding looked up once and kept: bindings only grow and the first match wins, so a found
// binding holds while the index keeps its entries and holds the table, and a miss until the
// table grows. Kept for one address and the active server it was looked up for, only for
// addresses without an argument part.
struct KeptBinding {
  // What a call reads comes first and the address, read only when it is built, last.
  bool valid = false;
  bool leaf = false;  // the kept tree is one call without arguments

  int64_t server = 0;
  uint64_t generation = 0;  // of the binding index
  size_t table_size = 0;    // a miss holds only while the table has not grown
  BindingIndex::Entry* entry = nullptr;
  // For a resistance: the epoch of the branch visit's circuit and branch names its address
  // was built from.
  uint64_t names_epoch = 0;
  // The firing memo's stamp it was last found to hold under (FiringMemo::stamp); 0 for none.
  uint64_t stamp = 0;
  // For a leaf: the procedure it names and the registry's generation it was found in, so a
  // call need not reach the tree.
  const Procedure* proc = nullptr;
  uint64_t proc_gen = 0;
  std::shared_ptr<const Expr> expr;
  std::string address;
};
static_assert(sizeof(KeptBinding) <= 136, "kept for every resistance: keep it small");

// Looks the address up again (call_address's path when it has an argument part) and keeps the
// result; false when the call was made here.
[[gnu::noinline]] bool resolve(RuntimeState& rt, KeptBinding& k, const std::string& address,
                               int64_t server, const List& table) {
  if (address.find('(') != std::string::npos) {
    k.valid = false;
    call_address(address);
    return false;
  }
  k.entry = rt.bindings.find(table, handles::owner_of(rt.resistances, table), server, address);
  if (&k.address != &address) k.address = address;
  k.server = server;
  k.generation = rt.bindings.generation();
  k.table_size = table.size();
  k.valid = true;
  k.expr.reset();
  return true;
}

// The kept tree for the binding's code text; null when the text is no valid expression (the
// error has been raised).
[[gnu::noinline]] const Expr* reparse(KeptBinding& k, const List& table) {
  Value recovery;
  const std::shared_ptr<const Expr>* parsed = parsed_binding(*k.entry, table, recovery);
  if (!parsed) return nullptr;
  k.expr = *parsed;
  k.leaf = is_leaf_call(*k.expr);
  k.proc_gen = ~process().procedures.generation();  // looked up at the call
  return k.expr.get();
}

// Fires through kept binding `k`, known to hold for the active server and `table`, the bindings.
[[gnu::always_inline]] inline void invoke_kept(RuntimeState& rt, KeptBinding& k, const List& table,
                                               bool pending) {
  if (pending) restore_checked_work_area(rt);
  if (!k.entry) return;
  // The kept copy of the tree keeps it alive should the code switch the framework on again;
  // it is only replaced here, never while the code runs. A code text changed in place goes
  // through binding_table(), which moves the index's generation on.
  const Expr* e = k.expr ? k.expr.get() : reparse(k, table);
  if (!e) return;
  if (k.leaf) {
    Process& p = process();
    if (k.proc_gen != p.procedures.generation()) [[unlikely]] {
      k.proc = procedure_of(p, *e);
      k.proc_gen = p.procedures.generation();
    }
    call_leaf_to(p, k.proc, *e);
  } else {
    evaluate(*e);
  }
}

// Fires through a kept binding when it still holds for the active server; otherwise looks the
// address up again (call_address's path) and keeps the result. `same_address` tells that the
// address is the one kept. Inline for the resistances, which fire most.
// `pending` tells whether the checked work area must be restored first (checked_area_pending).
// A kept binding of an earlier KV_ON is never reached: the memo goes with the tables, and a loop
// whose tables went ends before it fires again.
[[gnu::always_inline]] inline void fire_kept(RuntimeState& rt, KeptBinding& k,
                                             const std::string& address, bool same_address,
                                             bool pending) {
  const int64_t server = handles::active(rt);
  const List& table = handles::bindings(rt);
  if (!k.valid || k.server != server || k.generation != rt.bindings.generation() ||
      !rt.bindings.holds(table) || (!k.entry && k.table_size != table.size()) ||
      (!same_address && k.address != address)) {
    if (!resolve(rt, k, address, server, table)) return;
  }
  invoke_kept(rt, k, table, pending);
}

// The same, out of line, for the start-up and circuit resistances.
[[gnu::noinline]] void fire_kept_other(RuntimeState& rt, KeptBinding& k,
                                       const std::string& address) {
  fire_kept(rt, k, address, false, handles::checked_area_pending(rt));
}

// The positions in KV_RES of each branch's resistances, in table order, so that a pass visits
// only its own records. KV_RES only grows: new records are indexed before every step; a table
// replaced, cut, or handed out for changes in place (resistance_table()) is indexed anew.
class BranchIndex {
 public:
  struct Key {
    int64_t server, circuit, branch;
    bool operator==(const Key&) const = default;
  };
  // The positions (from 0) of the records of `key`, brought up to date with `res`.
  const std::vector<uint32_t>& of(const RuntimeState& rt, const List& res, const Key& key) {
    if (last_ && writes_ == rt.res_writes && view_.current(res) && key == last_key_) return *last_;
    if (writes_ != rt.res_writes) {
      view_.reset();
      writes_ = rt.res_writes;
    }
    view_.catch_up(
        res, handles::owner_of(rt.res, res), [this] { by_branch_.clear(); },
        [&](size_t i) {
          const Value& r = res[i];
          by_branch_[Key{int_of(field(r, resistance::kServer)),
                         int_of(field(r, resistance::kCircuit)),
                         int_of(field(r, resistance::kBranch))}]
              .push_back(static_cast<uint32_t>(i));
        });
    auto it = by_branch_.find(key);
    last_key_ = key;
    last_ = it == by_branch_.end() ? &kNone : &it->second;
    return *last_;
  }

 private:
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<int64_t>{}(k.server * 1000003 ^ k.circuit * 7919 ^ k.branch);
    }
  };
  static inline const std::vector<uint32_t> kNone;
  TableView view_;
  uint64_t writes_ = 0;  // the count of KV_RES's changes in place it was built after
  std::unordered_map<Key, std::vector<uint32_t>, KeyHash> by_branch_;
  Key last_key_{};
  const std::vector<uint32_t>* last_ = nullptr;  // the list of last_key_
};

struct BranchNames {
  std::string circuit, branch;  // the names the visit was made under
  uint64_t epoch = 0;
};

// What every fire of a pass reads, found once and trusted while it is current(): no watched
// variable written and no framework table changed since (Publics::writes(), which covers the
// tables replaced, grown, cut or handed out for changes in place, and KV_ON), the binding index
// has kept its entries, and the same server is active. Fired code may do any of these, so the
// loop asks after everything it fires. When something is unusual (no active server, a short
// record, a table that is no list) the view is not whole and the loop takes the checked path.
struct FireView {
  bool current(const RuntimeState& rt, const Publics& pub) const {
    return writes == pub.writes() && bind_gen == rt.bindings.generation() && rt.as &&
           rt.as->is_number() && rt.as->num() == as;
  }

  bool whole = false;
  // The memo keeps a binding for each record of `res`: kept up to date at the start of a step,
  // never while one runs, since the step holds its record's kept binding.
  bool bound = false;
  uint64_t writes = 0, bind_gen = 0;
  double as = 0;  // KV_AS as taken
  int64_t server = 0;
  // Held, so that what they point into stays valid whatever fired code does with the tables.
  ListRef res, server_rec, sysmem, idle, bindings;
  const Value* shutdown = nullptr;
  const Value* restart = nullptr;
  Value* firing_res = nullptr;
  const Value* check_running = nullptr;
};

}  // namespace

// Kept between runs of KV_FIREON, so a loop started again finds its bindings resolved.
struct FiringMemo {
  explicit FiringMemo(uint64_t runs) : on_runs(runs) {}
  uint64_t on_runs;  // of the tables it describes
  KeptBinding startup_binding, cr_binding;
  // By position in the KV_RES its view holds, as of the count of its changes in place.
  TableView res_view;
  uint64_t res_writes = 0;
  std::vector<KeptBinding> res_bindings;
  BranchIndex branch_index;
  std::vector<BranchNames> branch_names;  // by position in KV_BRANCHES
  uint64_t epochs = 0;
  // A kept binding whose stamp is this one holds without being looked at: raised whenever a view
  // is taken after a write, another binding index generation or another active server.
  uint64_t stamp = 1;
  uint64_t stamp_writes = 0, stamp_bind_gen = 0;
  int64_t stamp_server = 0;
};

void FiringMemoDelete::operator()(FiringMemo* m) const { delete m; }

namespace {

using MemoRef = std::unique_ptr<FiringMemo, FiringMemoDelete>;

MemoRef take_memo(RuntimeState& rt) {
  MemoRef m = std::move(rt.firing_memo);
  if (!m || m->on_runs != rt.on_runs) m.reset(new FiringMemo(rt.on_runs));
  return m;
}

// The runs of one KV_FIREON, with buffers reused for every resistance it fires.
class FiringLoop {
 public:
  FiringLoop() = default;
  FiringLoop(const FiringLoop&) = delete;
  FiringLoop& operator=(const FiringLoop&) = delete;
  // What it learnt describes the tables as they are unless KV_ON has replaced them.
  ~FiringLoop() {
    if (!discarded()) rt_.firing_memo = std::move(memo_);
  }
  void run();

 private:
  enum class Scan { kDone, kShutdown };
  // KV_ON inside fired code has discarded the loop's server along with everything else.
  bool discarded() const { return rt_.on_runs != on_runs_; }
  bool ended() const { return discarded() || flag(rt_, srv::kShutdown); }
  bool restart_requested() const { return flag(rt_, srv::kRestart); }
  void message_check();
  Scan circuit_scan_step(const Value& circuit_rec);
  // Takes the names of circuit record `rec` and fires its resistance, if it has one.
  void enter_circuit(const Value& rec);
  // Visits branch record `j` (from 1) if it is one of the circuit's; false on shutdown.
  bool branch_step(size_t j, int64_t circuit_no);
  // The passes direction `d` asks for over one branch; false on shutdown.
  bool fire_branch(int64_t d, int64_t circuit_no, int64_t branch_no);
  // Both passes answer false when the loop must return (shutdown).
  bool forward_pass(int64_t circuit_no, int64_t branch_no);
  bool backward_pass(int64_t circuit_no, int64_t branch_no);
  // What follows a fired resistance: going on, the end of the pass, or the loop's return.
  enum class After { kGoOn, kRestart, kShutdown };
  After after_step() const;
  // Fire resistance record `i` (from 0) of KV_RES forwards / backwards. `checked`: nothing has
  // run since the shutdown flag was last found clear.
  After fire_forward(size_t i, bool checked);
  After fire_backward(size_t i);
  bool resistance_of(const Value& res_rec, int64_t circuit_no, int64_t branch_no) const {
    return int_of(field(res_rec, resistance::kServer)) == handles::active(rt_) &&
           int_of(field(res_rec, resistance::kCircuit)) == circuit_no &&
           int_of(field(res_rec, resistance::kBranch)) == branch_no;
  }
  // The kept binding of record `i` of `res`, its address brought up to date.
  KeptBinding& binding_of(const List& res, size_t i);
  // Keeps a binding for each record of `res`, dropping those kept when `res` is another table
  // or has been cut.
  [[gnu::noinline]] void bind_to(const List& res);
  // Builds the address of resistance record `rec` into `k` under this visit's names.
  [[gnu::noinline]] void address_of(KeptBinding& k, const Value& rec);
  // Whether there are idle entries to run.
  bool idle_pending() const { return !handles::idle(rt_).empty(); }
  // Gives the circuit and branch names of this branch visit an epoch: the same names as the
  // last visit of the same branch record keep theirs, so kept addresses stay valid.
  void name_branch_visit(size_t branch_pos);

  // The view, brought up to date after fired code has run. Everything fired inside a pass goes
  // through fire_resistance, fire_other or run_idle, which do this.
  void sync() {
    if (!view_.whole || !view_.current(rt_, pub_)) [[unlikely]]
      take_view();
  }
  [[gnu::noinline]] void take_view();
  // Whether kept binding `k` holds without being looked at. The size of the bindings table is
  // looked at all the same, for a table grown or cut by a way that the count of writes does not
  // see: a miss might be found now, a found binding's record might be gone.
  bool trusted(const KeptBinding& k) const {
    if (!view_.whole || !k.valid || k.stamp != m_.stamp) return false;
    const size_t n = view_.bindings->size();
    return k.entry ? k.table_size <= n : k.table_size == n;
  }
  // Fires kept binding `k` of a resistance, its address brought up to date.
  void fire_resistance(KeptBinding& k, bool pending);
  // Fires the start-up or circuit resistance `address` through `k`, which is invalid whenever
  // it was kept for another address (see keep_address).
  void fire_other(KeptBinding& k, const std::string& address) {
    if (trusted(k)) {
      invoke_kept(rt_, k, *view_.bindings, pending_now());
    } else {
      k.stamp = view_.whole ? m_.stamp : 0;
      fire_kept_other(rt_, k, address);
    }
    sync();
  }
  // Called when the address that `k` fires becomes `address`.
  static void keep_address(KeptBinding& k, const std::string& address) {
    if (k.address != address) k.valid = false;
  }
  void run_idle() {
    KV_DOEVENTS();
    sync();
  }
  // Through the view while it is whole, else checked.
  const List& res_now() const { return view_.whole ? *view_.res : handles::res(rt_); }
  int64_t server_now() const { return view_.whole ? view_.server : handles::active(rt_); }
  bool ended_now() const { return view_.whole ? view_.shutdown->logical_or(false) : ended(); }
  bool idle_now() const { return view_.whole ? !view_.idle->empty() : idle_pending(); }
  bool pending_now() const {
    return view_.whole ? view_.check_running->logical_or(false)
                       : handles::checked_area_pending(rt_);
  }
  After after_now() const {
    if (!view_.whole) return after_step();
    if (view_.shutdown->logical_or(false)) return After::kShutdown;
    return view_.restart->logical_or(false) ? After::kRestart : After::kGoOn;
  }

  RuntimeState& rt_ = handles::fw();
  const Publics& pub_ = process().publics;
  uint64_t on_runs_ = rt_.on_runs;
  MemoRef memo_ = take_memo(rt_);
  FiringMemo& m_ = *memo_;
  std::string startup_;  // S: the start-up resistance as the loop started
  // The circuit and branch being fired, as their records held them when reached.
  std::string circuit_name_, circuit_resistance_, circuit_switch_;
  std::string branch_name_, branch_switch_;
  bool with_cr_ = false;
  std::string address_;
  uint64_t names_epoch_ = 0;  // of the branch being visited
  FireView view_;
};

void FiringLoop::take_view() {
  FireView& v = view_;
  v.whole = false;
  v.bound = false;
  v.writes = pub_.writes();
  v.bind_gen = rt_.bindings.generation();
  if (discarded() || !rt_.on || !rt_.as || !rt_.as->is_number()) return;
  const Value* sm = rt_.sysmem;
  if (!rt_.res || !rt_.res->is_list() || !rt_.idle || !rt_.idle->is_list() || !rt_.resistances ||
      !rt_.resistances->is_list() || !sm || !sm->is_list() || sm->size() < sm::kFields)
    return;
  const List* rec = active_record(rt_);
  if (!rec) return;
  const List& servers = *rt_.servers->list();
  v.server_rec = servers[static_cast<size_t>(rt_.as->num()) - 1].list();
  v.as = rt_.as->num();
  v.server = handles::active(rt_);
  v.res = rt_.res->list();
  v.idle = rt_.idle->list();
  v.bindings = rt_.resistances->list();
  v.sysmem = sm->list();
  v.shutdown = &(*rec)[srv::kShutdown - 1];
  v.restart = &(*rec)[srv::kRestart - 1];
  v.firing_res = &(*v.sysmem)[sm::kFiringRes - 1];
  v.check_running = &(*v.sysmem)[sm::kCheckRunning - 1];
  if (m_.stamp_writes != v.writes || m_.stamp_bind_gen != v.bind_gen ||
      m_.stamp_server != v.server) {
    ++m_.stamp;
    m_.stamp_writes = v.writes;
    m_.stamp_bind_gen = v.bind_gen;
    m_.stamp_server = v.server;
  }
  v.whole = true;
}

[[gnu::always_inline]] inline void FiringLoop::fire_resistance(KeptBinding& k, bool pending) {
  if (trusted(k)) {
    invoke_kept(rt_, k, *view_.bindings, pending);
  } else {
    // Looked at in full: what it finds holds until the stamp moves on.
    k.stamp = view_.whole ? m_.stamp : 0;
    fire_kept(rt_, k, k.address, true, pending);
  }
  sync();
}

void FiringLoop::name_branch_visit(size_t branch_pos) {
  if (m_.branch_names.size() <= branch_pos) m_.branch_names.resize(branch_pos + 1);
  BranchNames& n = m_.branch_names[branch_pos];
  if (n.epoch == 0 || n.circuit != circuit_name_ || n.branch != branch_name_) {
    n.circuit = circuit_name_;
    n.branch = branch_name_;
    n.epoch = ++m_.epochs;
  }
  names_epoch_ = n.epoch;
}

void FiringLoop::message_check() {
  // The check ends and the application's work area and record come back however KV_CVSER is
  // left, by a return or by an error unwinding to a handler that recovers.
  class Checking {
   public:
    Checking() : alias_(process().areas.selected_alias()), record_(process().areas.recno()) {
      sysmem(sm::kCheckRunning) = Value(true);
      sysmem(sm::kSavedAlias) = Value(alias_);
      sysmem(sm::kSavedRecord) = Value(record_);
    }
    ~Checking() noexcept(false) {
      if (std::uncaught_exceptions() == 0) {
        end();
        return;
      }
      // While an error unwinds, a second one from the restore has reached the handler through
      // kv::raise already; what the handler threw for it must not end the program.
      try {
        end();
      } catch (...) {
      }
    }
    Checking(const Checking&) = delete;
    Checking& operator=(const Checking&) = delete;

   private:
    void end() {
      sysmem(sm::kCheckRunning) = Value(false);
      sysmem(sm::kSavedAlias) = Value("");
      sysmem(sm::kSavedRecord) = Value(0);
      WorkAreas& areas = process().areas;
      if (!alias_.empty() && areas.select(alias_))
        if (AreaTable* t = areas.current()) t->go(record_);
    }
    std::string alias_;
    int64_t record_;
  } checking;
  KV_CVSER();
}

void FiringLoop::bind_to(const List& res) {
  if (m_.res_writes != rt_.res_writes) {
    m_.res_view.reset();
    m_.res_writes = rt_.res_writes;
  }
  m_.res_view.catch_up(
      res, handles::owner_of(rt_.res, res), [this] { m_.res_bindings.clear(); }, [](size_t) {});
  m_.res_bindings.resize(res.size());
}

inline KeptBinding& FiringLoop::binding_of(const List& res, size_t i) {
  // A table grown or cut by a way that the count of writes does not see is caught here.
  if (!view_.bound || m_.res_bindings.size() != res.size()) [[unlikely]] {
    if (!m_.res_view.current(res) || m_.res_writes != rt_.res_writes) bind_to(res);
    view_.bound = view_.whole;
  }
  KeptBinding& k = m_.res_bindings[i];
  // Resistance records change only through resistance_table(), so the address stands while the
  // branch visit's names do.
  if (!k.valid || k.names_epoch != names_epoch_) [[unlikely]]
    address_of(k, res[i]);
  return k;
}

void FiringLoop::address_of(KeptBinding& k, const Value& rec) {
  address_.assign("Circuits\\");
  address_ += circuit_name_;
  address_ += '\\';
  address_ += branch_name_;
  address_ += '\\';
  address_ += field(rec, resistance::kName).text_or_empty();
  if (k.address != address_) {
    k.valid = false;
    k.address = address_;
  }
  k.names_epoch = names_epoch_;
}

inline FiringLoop::After FiringLoop::after_step() const {
  if (discarded()) return After::kShutdown;
  if (const List* rec = active_record(rt_)) {
    if ((*rec)[srv::kShutdown - 1].logical_or(false)) return After::kShutdown;
    return (*rec)[srv::kRestart - 1].logical_or(false) ? After::kRestart : After::kGoOn;
  }
  if (server_field(srv::kShutdown).logical_or(false)) return After::kShutdown;
  return server_field(srv::kRestart).logical_or(false) ? After::kRestart : After::kGoOn;
}

FiringLoop::After FiringLoop::fire_forward(size_t i, bool checked) {
  // Taken before anything is fired: fired code may grow the table and move its records.
  const List& res = res_now();
  KeptBinding& k = binding_of(res, i);
  const Value& name = field(res[i], resistance::kName);
  if (view_.whole)
    store_name(*view_.firing_res, name);
  else
    set_sysmem_text(rt_, sm::kFiringRes, name);
  const bool pending = pending_now();
  // The shutdown is checked before each step. A step that does not run needs no new check, nor
  // does the first step when nothing has run since the last check.
  if (!checked && ended_now()) return After::kShutdown;
  if (with_cr_) {
    fire_other(m_.cr_binding, circuit_resistance_);
    if (ended_now()) return After::kShutdown;
  }
  fire_resistance(k, with_cr_ ? pending_now() : pending);
  if (with_cr_) {
    if (ended_now()) return After::kShutdown;
    fire_other(m_.cr_binding, circuit_resistance_);
  }
  if (idle_now()) {
    if (ended_now()) return After::kShutdown;
    run_idle();
  }
  return after_now();
}

FiringLoop::After FiringLoop::fire_backward(size_t i) {
  const List& res = res_now();  // taken before anything is fired, as above
  KeptBinding& k = binding_of(res, i);
  const Value& name = field(res[i], resistance::kName);
  if (view_.whole)
    store_name(*view_.firing_res, name);
  else
    set_sysmem_text(rt_, sm::kFiringRes, name);
  if (has_text(startup_)) fire_other(m_.startup_binding, startup_);
  fire_resistance(k, pending_now());
  if (with_cr_) fire_other(m_.cr_binding, circuit_resistance_);
  if (idle_now()) run_idle();
  return after_now();
}

// A pass visits the records of KV_RES in table order and ends after any visited record when
// the restart flag is set. Only fired code sets the flag, so between two records of the branch
// it cannot change: the pass walks the branch's own records and checks after each. A flag set
// before the pass began ends it after its first visited record, whichever branch that is of.
bool FiringLoop::forward_pass(int64_t circuit_no, int64_t branch_no) {
  sync();
  if (restart_requested()) {
    const List& res = res_now();
    if (!res.empty() && resistance_of(res[0], circuit_no, branch_no))
      return fire_forward(0, false) != After::kShutdown;
    return true;
  }
  const std::vector<uint32_t>* mine = nullptr;
  const List* seen = nullptr;  // the table and its size that `mine` was taken for
  size_t seen_size = 0;
  int64_t server = 0;  // the server `mine` is of
  size_t k = 0;        // index in `mine` of the next record to visit
  size_t last = 0;     // position of the record visited last
  bool checked = false;
  for (;;) {
    // Recounted before every step: fired code may add resistances to this branch. Fired code
    // may also leave another server active, whose records are then the ones that match.
    const List& res = res_now();
    const int64_t as = server_now();
    if (!mine || &res != seen || res.size() != seen_size || as != server) {
      mine = &m_.branch_index.of(rt_, res, {as, circuit_no, branch_no});
      if (seen && as != server)
        k = static_cast<size_t>(
            std::upper_bound(mine->begin(), mine->end(), static_cast<uint32_t>(last)) -
            mine->begin());
      seen = &res;
      seen_size = res.size();
      server = as;
    }
    if (k >= mine->size()) break;
    last = (*mine)[k++];
    const After after = fire_forward(last, checked);
    if (after == After::kShutdown) return false;
    if (after == After::kRestart) break;
    checked = true;
  }
  return true;
}

bool FiringLoop::backward_pass(int64_t circuit_no, int64_t branch_no) {
  sync();
  const size_t size = res_now().size();
  if (size == 0) return true;
  if (restart_requested()) {
    if (resistance_of(res_now()[size - 1], circuit_no, branch_no))
      return fire_backward(size - 1) != After::kShutdown;
    return true;
  }
  // Records added while the pass runs lie at `size` or later and are not visited.
  size_t before = size;  // the next record visited lies before this position
  for (;;) {
    const List& res = res_now();
    const std::vector<uint32_t>& mine =
        m_.branch_index.of(rt_, res, {server_now(), circuit_no, branch_no});
    const size_t k = static_cast<size_t>(
        std::lower_bound(mine.begin(), mine.end(), static_cast<uint32_t>(before)) - mine.begin());
    if (k == 0) break;
    const size_t i = mine[k - 1];
    before = i;
    if (i >= res.size()) continue;  // only a KV_ON inside fired code shrinks it
    const After after = fire_backward(i);
    if (after == After::kShutdown) return false;
    if (after == After::kRestart) break;
  }
  return true;
}

inline void FiringLoop::enter_circuit(const Value& rec) {
  copy_text(circuit_name_, rec, circuit::kName);
  copy_text(circuit_resistance_, rec, circuit::kResistance);
  keep_address(m_.cr_binding, circuit_resistance_);
  copy_text(circuit_switch_, rec, circuit::kSwitch);
  with_cr_ = has_text(circuit_resistance_);
  sysmem(sm::kFiringCircuit) = field_of(rec, circuit::kName);
  sysmem(sm::kFiringBranch) = Value("No branch");
  sysmem(sm::kFiringRes) = Value("No resistance");
  if (with_cr_) {
    // Looked at outside a pass, under no view: trusted only once a pass has looked at it.
    m_.cr_binding.stamp = 0;
    fire_kept_other(rt_, m_.cr_binding, circuit_resistance_);
  }
}

inline bool FiringLoop::fire_branch(int64_t d, int64_t circuit_no, int64_t branch_no) {
  if (d == direction::kForward || d == direction::kForwardBackward)
    if (!forward_pass(circuit_no, branch_no)) return false;
  if (d == direction::kBackward || d == direction::kForwardBackward ||
      d == direction::kBackwardOnly)
    if (!backward_pass(circuit_no, branch_no)) return false;
  return true;
}

inline bool FiringLoop::branch_step(size_t j, int64_t circuit_no) {
  const int64_t d = server_field(srv::kDirection).int_or(0);
  Value brec = branches()[j - 1];
  if (field_of(brec, branch::kServer).int_or(0) != active_server() ||
      field_of(brec, branch::kCircuit).int_or(0) != circuit_no)
    return true;
  const int64_t branch_no = field_of(brec, branch::kNumber).int_or(0);
  copy_text(branch_name_, brec, branch::kName);
  copy_text(branch_switch_, brec, branch::kSwitch);
  name_branch_visit(j - 1);
  sysmem(sm::kFiringBranch) = field_of(brec, branch::kName);
  if (handles::res(rt_).empty() || !switch_on(branch_switch_)) return true;
  return fire_branch(d, circuit_no, branch_no);
}

FiringLoop::Scan FiringLoop::circuit_scan_step(const Value& circuit_rec) {
  if (field_of(circuit_rec, circuit::kServer).int_or(0) != active_server()) return Scan::kDone;
  const int64_t circuit_no = field_of(circuit_rec, circuit::kNumber).int_or(0);
  enter_circuit(circuit_rec);
  if (ended()) return Scan::kShutdown;
  if (branches().empty() || !switch_on(circuit_switch_)) return Scan::kDone;
  for (size_t j = 1; j <= branches().size(); ++j) {
    if (!branch_step(j, circuit_no)) return Scan::kShutdown;
    if (restart_requested()) break;
  }
  return Scan::kDone;
}

void FiringLoop::run() {
  // The loop is a server's: without one there is nothing to fire, and no shutdown to wait for.
  if (!active_server_record()) {
    raise_kv(3, "No active server", "KV_FIREON");
    return;
  }
  startup_.assign(server_field(srv::kStartupRes).text_or_empty());
  keep_address(m_.startup_binding, startup_);
  if (has_text(startup_)) call_address(startup_);
  if (discarded() || !KV_SYSWORK()) return;
  if (circuits().empty()) return;
  for (;;) {
    if (discarded()) return;
    KV_DOEVENTS();
    message_check();
    for (size_t i = 1; i <= circuits().size(); ++i) {
      Value rec = circuits()[i - 1];
      if (circuit_scan_step(rec) == Scan::kShutdown) return;
      if (restart_requested()) {
        server_field(srv::kRestart) = Value(false);
        i = 0;  // the scan starts again at the first circuit
      }
    }
  }
}

}  // namespace

void KV_FIREON() {
  FiringLoop loop;
  loop.run();
}

void KV_DOEVENTS() {
  if (idle_entries().empty()) return;
  ActiveServerScope caller;
  for (size_t i = 1; i <= idle_entries().size(); ++i) {
    // The server tested is the one active now: the caller's, or that of the last entry run.
    const Value* current = active_server_record();
    if (current && field_of(*current, srv::kShutdown).logical_or(false)) continue;
    Value entry = idle_entries()[i - 1];
    set_active_server(field_of(entry, idle::kServer).int_or(0));
    call_address(field_of(entry, idle::kAddress).text_or_empty());
  }
}

void KV_SLEEPT(const Value& seconds) {
  double secs = seconds.is_number() ? seconds.num() : leading_number(seconds.text_or_empty()).v;
  if (!(secs > 0)) return;
  constexpr double kMaxMs = 1e15;  // far beyond any wait; keeps the conversion defined
  const int64_t wait_ms = std::llround(std::min(secs * 1000.0, kMaxMs));
  const int64_t start = platform::monotonic_ms();
  while (platform::monotonic_ms() - start < wait_ms) KV_DOEVENTS();
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_FIREON", wrap<KV_FIREON>()},
    {"KV_DOEVENTS", wrap<KV_DOEVENTS>()},
    {"KV_SLEEPT", wrap<KV_SLEEPT>()},
};
}  // namespace

ProcTable firing_loop_procs() { return kProcs; }

}  // namespace kv
