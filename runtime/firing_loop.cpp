#include "runtime/firing_loop.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "base/leading_number.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "platform/clock.h"
#include "runtime/circuit_control.h"
#include "runtime/circuits.h"
#include "runtime/framework.h"
#include "runtime/state_cache.h"
#include "runtime/system_work.h"
#include "runtime/visibility_levels.h"

namespace kv {

namespace {

// A field of the active server's record. The loop reads the flags several times per fired
// resistance, so this goes straight to the cached handles; anything unusual (no server, a
// replaced table) takes the checked path of server_field and its error.
const Value& active_field(int field) {
  const FrameworkCache& c = framework_cache();
  if (c.on && c.servers->is_list() && c.as->is_number()) {
    const List& s = *c.servers->list();
    const double as = c.as->num();
    if (as >= 1 && as <= static_cast<double>(s.size())) {
      const Value& rec = s[static_cast<size_t>(as) - 1];
      if (rec.is_list() && static_cast<size_t>(field) <= rec.size())
        return rec[static_cast<size_t>(field)];
    }
  }
  return server_field(field);
}

bool shut_down() { return active_field(srv::kShutdown).logical_or(false); }
bool restart_requested() { return active_field(srv::kRestart).logical_or(false); }

bool has_text(const std::string& s) { return !trim_view(s).empty(); }

// Copies a text field into a reused buffer (no allocation once the buffer is large enough).
void copy_text(std::string& to, const Value& record, int field) {
  to.assign(field_of(record, field).text_or_empty());
}

// The runs of one KV_FIREON, with buffers reused for every resistance it fires.
class FiringLoop {
 public:
  void run();

 private:
  enum class Scan { kDone, kShutdown };
  // KV_ON inside fired code has discarded the loop's server along with everything else.
  bool discarded() const { return framework_cache().on_runs != on_runs_; }
  bool ended() const { return discarded() || shut_down(); }
  void message_check();
  Scan circuit_scan_step(const Value& circuit_rec);
  // Both passes answer false when the loop must return (shutdown).
  bool forward_pass(int64_t c, int64_t b);
  bool backward_pass(int64_t c, int64_t b);
  void build_address(const Value& res_rec);
  bool resistance_of(const Value& res_rec, int64_t c, int64_t b) const;

  uint64_t on_runs_ = framework_cache().on_runs;
  std::string startup_;  // S: the start-up resistance as the loop started
  // The circuit and branch being fired, as their records held them when reached.
  std::string circuit_name_, circuit_resistance_, circuit_switch_;
  std::string branch_name_, branch_switch_;
  std::string address_;
};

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

bool FiringLoop::resistance_of(const Value& res_rec, int64_t c, int64_t b) const {
  return field_of(res_rec, resistance::kServer).int_or(0) == active_server() &&
         field_of(res_rec, resistance::kCircuit).int_or(0) == c &&
         field_of(res_rec, resistance::kBranch).int_or(0) == b;
}

void FiringLoop::build_address(const Value& res_rec) {
  address_.assign("Circuits\\");
  address_ += circuit_name_;
  address_ += '\\';
  address_ += branch_name_;
  address_ += '\\';
  address_ += field_of(res_rec, resistance::kName).text_or_empty();
}

bool FiringLoop::forward_pass(int64_t c, int64_t b) {
  const bool with_cr = has_text(circuit_resistance_);
  for (size_t i = 1;; ++i) {
    const List& res = res_table();
    if (i > res.size()) break;
    // Read before anything is fired: fired code may grow the table and move its records.
    const Value& rec = res[i - 1];
    if (resistance_of(rec, c, b)) {
      sysmem(sm::kFiringRes) = field_of(rec, resistance::kName);
      build_address(rec);
      if (ended()) return false;
      if (with_cr) call_address(circuit_resistance_);
      if (ended()) return false;
      call_address(address_);
      if (ended()) return false;
      if (with_cr) call_address(circuit_resistance_);
      if (ended()) return false;
      KV_DOEVENTS();
      if (ended()) return false;
    }
    if (restart_requested()) break;
  }
  return true;
}

bool FiringLoop::backward_pass(int64_t c, int64_t b) {
  const bool with_s = has_text(startup_);
  const bool with_cr = has_text(circuit_resistance_);
  for (size_t i = res_table().size(); i >= 1; --i) {
    const List& res = res_table();
    if (i > res.size()) continue;   // only a KV_ON inside fired code shrinks it
    const Value& rec = res[i - 1];  // read before anything is fired, as above
    if (resistance_of(rec, c, b)) {
      sysmem(sm::kFiringRes) = field_of(rec, resistance::kName);
      build_address(rec);
      if (with_s) call_address(startup_);
      call_address(address_);
      if (with_cr) call_address(circuit_resistance_);
      KV_DOEVENTS();
      if (ended()) return false;
    }
    if (restart_requested()) break;
  }
  return true;
}

FiringLoop::Scan FiringLoop::circuit_scan_step(const Value& circuit_rec) {
  if (field_of(circuit_rec, circuit::kServer).int_or(0) != active_server()) return Scan::kDone;
  const int64_t c = field_of(circuit_rec, circuit::kNumber).int_or(0);
  copy_text(circuit_name_, circuit_rec, circuit::kName);
  copy_text(circuit_resistance_, circuit_rec, circuit::kResistance);
  copy_text(circuit_switch_, circuit_rec, circuit::kSwitch);
  sysmem(sm::kFiringCircuit) = field_of(circuit_rec, circuit::kName);
  sysmem(sm::kFiringBranch) = Value("No branch");
  sysmem(sm::kFiringRes) = Value("No resistance");
  if (has_text(circuit_resistance_)) call_address(circuit_resistance_);
  if (ended()) return Scan::kShutdown;
  if (branches().empty() || !switch_on(circuit_switch_)) return Scan::kDone;

  for (size_t j = 1; j <= branches().size(); ++j) {
    const int64_t d = server_field(srv::kDirection).int_or(0);
    Value brec = branches()[j - 1];
    if (field_of(brec, branch::kServer).int_or(0) == active_server() &&
        field_of(brec, branch::kCircuit).int_or(0) == c) {
      const int64_t b = field_of(brec, branch::kNumber).int_or(0);
      copy_text(branch_name_, brec, branch::kName);
      copy_text(branch_switch_, brec, branch::kSwitch);
      sysmem(sm::kFiringBranch) = field_of(brec, branch::kName);
      if (!res_table().empty() && switch_on(branch_switch_)) {
        if (d == direction::kForward || d == direction::kForwardBackward)
          if (!forward_pass(c, b)) return Scan::kShutdown;
        if (d == direction::kBackward || d == direction::kForwardBackward ||
            d == direction::kBackwardOnly)
          if (!backward_pass(c, b)) return Scan::kShutdown;
      }
    }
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
const BuiltinProcs kProcs{
    {"KV_FIREON", wrap<KV_FIREON>()},
    {"KV_DOEVENTS", wrap<KV_DOEVENTS>()},
    {"KV_SLEEPT", wrap<KV_SLEEPT>()},
};
}  // namespace

}  // namespace kv
