/*
 * Builds the framework's working state and gives the rest of the runtime guarded access to it.
 * KV_ON publishes the tables and scalars as named process variables and keeps a pointer to each in
 * the one runtime state, which the accessors then go through. KV_NEWSERVER appends a server record
 * and makes it the active one, and the server helpers work on whichever record that number
 * selects. Accessors raise an error when KV_ON has not run, then fall back on spare storage so
 * that callers still get a usable reference.
 */
#include "runtime/framework.h"

#include "base/error.h"
#include "base/number_text.h"
#include "base/procedures.h"
#include "base/process.h"
#include "platform/console.h"
#include "runtime/registration.h"
#include "runtime/shared_files.h"
#include "runtime/state_cache.h"

namespace kv {

namespace {

RuntimeState& fw() { return runtime_state(); }

// The slot keeps the address of the published variable, not a copy, so framework code and whoever
// else uses the name see the same value.
Value& declare_as(Value*& slot, std::string_view name, Value initial) {
  slot = &process().publics.declare(name);
  *slot = std::move(initial);
  return *slot;
}

// The sm constants count from 1 while the list counts from 0, hence the "- 1" throughout. Fields
// not named below stay at the 0 given by assign.
Value initial_sysmem() {
  Value rec = Value::new_list();
  List& f = *rec.list();
  f.assign(sm::kFields, Value(0));
  f[sm::kVdfName - 1] = Value("");
  f[sm::kNextArea - 1] = Value(1);
  f[sm::kTargets - 1] = Value::new_list();
  f[sm::kPeerName - 1] = Value("");
  f[sm::kPeerType - 1] = Value("");
  f[sm::kPeerEigen - 1] = Value("");
  f[sm::kLevel - 1] = Value(1);
  f[sm::kSharedDir - 1] = Value("");
  f[sm::kSysWorkOn - 1] = Value(false);
  f[sm::kNetName - 1] = Value("");
  f[sm::kSysFlag - 1] = Value(true);
  // Both ends are included, here and in the later loop, so a constant added between the two bounds
  // gets the same starting value without further code.
  for (int i = sm::kDataStart; i <= sm::kSavedAlias; ++i) f[i - 1] = Value("");
  f[sm::kSharedOpen - 1] = Value(false);
  f[sm::kSharedAlias - 1] = Value("");
  f[sm::kCheckRunning - 1] = Value(false);
  f[sm::kL3On - 1] = Value(false);
  f[sm::kL3Link - 1] = Value(false);
  f[sm::kVesselAtoms - 1] = Value::new_list();
  for (int i = sm::kRVessels; i <= sm::kRSubshells; ++i) f[i - 1] = Value::new_list();
  return rec;
}

// Raising may come back to the caller, so code after this call still has to cope with null slots.
void require_on() {
  if (!fw().on) raise_kv(1, "Framework is not switched on (KV_ON has not run)");
}

}  // namespace

// Subcodes used here: 1 framework not on, 2 table or system record of the wrong shape, 3 no active
// server, 4 no such system memory field, 5 no such server field.
Value raise_kv(int subcode, std::string description, std::string operation) {
  return raise_in("KV", kGenArg, subcode, std::move(description), std::move(operation));
}

void KV_ON() {
  RuntimeState& c = fw();
  // The runtime's state starts anew, in place (callers up the stack may hold it); the count of
  // runs carries over, so a firing loop over the replaced tables sees them gone.
  const uint64_t runs = c.on_runs;
  c = RuntimeState{};
  c.on_runs = runs;
  // Every table is watched: what the firing loop keeps of them holds while none was written.
  auto table = [](Value*& slot, std::string_view name) {
    declare_as(slot, name, Value::new_list());
    process().publics.watch(name);
  };
  declare_as(c.visible, "KV_VISIBLE", Value(false));
  table(c.servers, "KV_SERVERS");
  declare_as(c.as, "KV_AS", Value(0));
  declare_as(c.flag, "KV_FLAG", Value(0));
  declare_as(c.flag2, "KV_FLAG2", Value(0));
  declare_as(c.flag3, "KV_FLAG3", Value(0));
  table(c.resistances, "KV_RESISTANCES");
  table(c.atoms, "KV_ATOMS");
  table(c.shells, "KV_SHELLS");
  table(c.subshells, "KV_SUBSHELLS");
  table(c.vars, "KV_VARS");
  table(c.vessels, "KV_VESSELS");
  table(c.vsatoms, "KV_VSATOMS");
  table(c.reactions, "KV_REACTIONS");
  table(c.ritems, "KV_RITEMS");
  table(c.circuits, "KV_CIRCUITS");
  table(c.branches, "KV_BRANCHES");
  table(c.res, "KV_RES");
  table(c.vetos, "KV_VETOS");
  table(c.channels, "KV_CHANNELS");
  table(c.connections, "KV_CONNECTIONS");
  declare_as(c.sysmem, "KV_SYSMEM", initial_sysmem());
  // Watched separately because the record starts filled, while the table helper can only declare
  // an empty list.
  process().publics.watch("KV_SYSMEM");
  table(c.sssys, "KV_SSSYS");
  for (int i = 0; i < kSystemEvents; ++i) c.sssys->list()->push_back(Value::new_list());
  table(c.nets, "KV_NETS");
  // The domain and the field list of the open virtual data file start as empty lists.
  (*c.sysmem)[sm::kDomain] = Value::new_list();
  (*c.sysmem)[sm::kVdfFields] = Value::new_list();
  table(c.vdfsa, "KV_VDFSA");
  table(c.areas, "KV_AREAS");
  table(c.idle, "KV_IDLE");
  table(c.classes, "KV_CLASSES");
  table(c.objects, "KV_OBJECTS");
  table(c.sap, "KV_SAP");
  table(c.esres, "KV_ESRES");
  table(c.esgoal, "KV_ESGOAL");
  table(c.esstep, "KV_ESSTEP");
  // The communication layer's indexes describe the tables just replaced.
  process().layers.drop(Layer::Comm);
  // Set after the declarations, so the accessors find their slots filled once the framework counts
  // as on.
  c.on = true;
  ++c.on_runs;
}

// The spare table is emptied on each such call, so nothing a caller puts there before KV_ON
// carries over to the next.
List& fw_table(Value* slot) {
  require_on();
  if (!slot) {  // before KV_ON: the error has been raised, the caller gets an empty table
    fw().spare_table.clear();
    return fw().spare_table;
  }
  if (!slot->is_list()) {
    raise_kv(2, "Framework table is not a list");
    // Recovery: give the caller a fresh empty table rather than a dangling one.
    *slot = Value::new_list();
    // Replacing the value is itself a table write, so what was kept from the old contents must
    // stop counting as current.
    note_table_write();
  }
  return *slot->list();
}

void note_table_write() { process().publics.note_write(); }

List& servers() { return fw_table(fw().servers); }
// The index is dropped when the table is handed out, not when it is changed. Call this again
// before a later change instead of keeping the reference, or an index rebuilt in between would not
// match.
List& binding_table() {
  // Handed out for changes in place: what the index keeps may no longer hold.
  fw().bindings.clear();
  note_table_write();
  return fw_table(fw().resistances);
}
List& circuits() { return fw_table(fw().circuits); }
List& branches() { return fw_table(fw().branches); }
List& resistance_table() {
  ++fw().res_writes;  // handed out for changes in place: the firing loop looks at it anew
  note_table_write();
  return fw_table(fw().res);
}
List& idle_entries() { return fw_table(fw().idle); }

// Fields count from 1: field 1 is element 0. Before KV_ON the table is the empty spare one, and
// the checks on the on flag keep the single "not switched on" error from being followed by
// misleading ones about size or field.
Value& sysmem(int field) {
  List& m = fw_table(fw().sysmem);
  if (fw().on && m.size() < sm::kFields) {
    // A program (or a load publishing a variable of this name) replaced the record.
    raise_kv(2, "KV_SYSMEM holds fewer than its 54 fields; the missing ones are added empty");
    // Existing fields keep their values; a record of 50 fields gains 4 empty ones at the end.
    m.resize(sm::kFields);
    note_table_write();
  }
  if (field >= 1 && static_cast<size_t>(field) <= m.size())
    return m[static_cast<size_t>(field) - 1];
  if (fw().on) raise_kv(4, "System memory field does not exist: " + std::to_string(field));
  fw().spare_field = Value();
  return fw().spare_field;
}

int64_t active_server() {
  require_on();
  return fw().as ? fw().as->int_or(0) : 0;
}

// The number is stored unchecked. One outside the servers table shows up later, when
// active_server_record returns null for it.
void set_active_server(int64_t n) {
  require_on();
  if (fw().as) *fw().as = Value(n);
}

// Read afresh from the published variable on each call, so an assignment by a program takes effect
// at once. A value that is not an integer reads as 0.
int64_t kv_flag() {
  require_on();
  return fw().flag ? fw().flag->int_or(0) : 0;
}
int64_t kv_flag2() {
  require_on();
  return fw().flag2 ? fw().flag2->int_or(0) : 0;
}
int64_t kv_flag3() {
  require_on();
  return fw().flag3 ? fw().flag3->int_or(0) : 0;
}
bool kv_visible() {
  require_on();
  return fw().visible && fw().visible->logical_or(false);
}

// Tests the state directly instead of calling set_active_server, whose require_on could raise.
ActiveServerScope::~ActiveServerScope() {
  // Never raises: it may run while an error unwinds.
  if (Value* as = fw().as; fw().on && as) *as = Value(saved_);
}

// Null when the number is 0, negative or past the end of the table. The pointer leads into the
// table itself, so fetch it again after a server has been appended.
const Value* active_server_record() {
  List& s = servers();
  int64_t as = active_server();
  if (as < 1 || static_cast<size_t>(as) > s.size()) return nullptr;
  return &s[static_cast<size_t>(as) - 1];
}

// On failure the caller gets an emptied spare field, so a write through the reference is lost and
// does not touch a server.
Value& server_field(int field) {
  const Value* rec = active_server_record();
  if (!rec) {
    raise_kv(3, "No active server");
  } else if (rec->is_list() && field >= 1 && static_cast<size_t>(field) <= rec->size()) {
    return (*rec)[static_cast<size_t>(field)];
  } else {
    raise_kv(5, "Server record field does not exist: " + std::to_string(field));
  }
  fw().spare_field = Value();
  return fw().spare_field;
}

// Returns the count after the increase: a field at 2 becomes 3 and 3 is returned. A field that
// holds no integer counts as 0.
int64_t raise_counter(int field) {
  Value& v = server_field(field);
  int64_t n = v.int_or(0) + 1;
  v = Value(n);
  return n;
}

// Finds the record whose number equals the active server's current count. With server 2 active and
// its count at 3, it looks for server 2 and number 3, and returns the position counted from 1, or
// 0 if there is none. The parameter server_field hides the function of that name in here.
size_t most_recent_record(const List& table, int count_field, int server_field, int number_field) {
  const Value* server = active_server_record();
  if (!server) return 0;
  const int64_t as = active_server();
  const int64_t count = field_of(*server, count_field).int_or(0);
  if (count == 0) return 0;
  // Runs from the end, so the later of two matching records wins. Entries that are not lists read
  // as 0 and cannot match, since both the server number and the count are nonzero here.
  for (size_t i = table.size(); i > 0; --i) {
    const Value& r = table[i - 1];
    if (field_of(r, server_field).int_or(0) == as && field_of(r, number_field).int_or(0) == count)
      return i;
  }
  return 0;
}

// The lenient reader: a wrong shape or number gives a shared empty value without an error, unlike
// server_field. That value is static, so the reference stays good.
const Value& field_of(const Value& record, int n) {
  static const Value kNil;
  if (!record.is_list() || n < 1 || static_cast<size_t>(n) > record.size()) return kNil;
  return record[static_cast<size_t>(n)];
}

// Stops the program until a key is pressed, but only while KV_VISIBLE is true. The caller builds
// the values either way.
void trace_screen(std::string_view title,
                  std::initializer_list<std::pair<std::string_view, Value>> lines) {
  if (!kv_visible()) return;
  platform::console_set_colour("BG+/RB");
  platform::console_clear();
  platform::console_line(title);
  platform::console_line("");
  platform::console_line("");
  for (const auto& [label, value] : lines) {
    std::string line(label);
    line += display_text(value);
    platform::console_line(line);
  }
  platform::console_wait_key();
}

void trace_screen_lines(const std::vector<std::string>& lines) {
  if (!kv_visible()) return;
  platform::console_set_colour("BG+/RB");
  platform::console_clear();
  for (const std::string& line : lines) platform::console_line(line);
  platform::console_wait_key();
}

void KV_NEWSERVER(const Value& name, const Value& type, const Value& eigenvalue) {
  List& s = servers();
  Value rec = Value::new_list();
  List& f = *rec.list();
  f.assign(srv::kFields, Value(0));
  f[srv::kName - 1] = name;
  f[srv::kType - 1] = type;
  f[srv::kEigen - 1] = eigenvalue;
  f[srv::kShutdown - 1] = Value(false);
  f[srv::kRestart - 1] = Value(false);
  f[srv::kDirection - 1] = Value(1);
  f[srv::kInputChannel - 1] = Value("");
  f[srv::kAccepted - 1] = Value(false);
  f[srv::kReceiveVeto - 1] = Value("");
  f[srv::kSendVeto - 1] = Value("");
  f[srv::kValueReceived - 1] = Value("");
  f[srv::kConnectionIds - 1] = Value::new_list();
  f[srv::kFirstPoll - 1] = Value(true);
  f[srv::kStartupRes - 1] = Value("");
  f[srv::kWithObject - 1] = Value("");
  f[srv::kMethodRunning - 1] = Value(false);
  f[srv::kMethodObject - 1] = Value("");
  s.push_back(rec);
  note_table_write();
  // Must follow the append, because the new table size is the new server's number: the third
  // server becomes active server 3.
  set_active_server(static_cast<int64_t>(s.size()));
  // KV_ON sets the level to 1, so registration happens only once something has changed it to 2.
  if (sysmem(sm::kLevel).num_or(0) == 2) register_shared_server(name, type, eigenvalue);
  // The screen reads the first fifteen fields by position, so a change in the order of the srv
  // constants needs a matching change here.
  trace_screen(" Creating New Server...", {{" SERVER NAME                : ", f[0]},
                                           {" SERVER TYPE                : ", f[1]},
                                           {" SERVER EIGENVALUE          : ", f[2]},
                                           {" ATOMS NUMBER               : ", f[3]},
                                           {" SHELLS NUMBER              : ", f[4]},
                                           {" SUBSHELLS NUMBER           : ", f[5]},
                                           {" ELECTRONS NUMBER           : ", f[6]},
                                           {" VESSELS NUMBER             : ", f[7]},
                                           {" REACTIONS NUMBER           : ", f[8]},
                                           {" CIRCUITS NUMBER            : ", f[9]},
                                           {" BRANCHES NUMBER            : ", f[10]},
                                           {" RESISTANCES NUMBER         : ", f[11]},
                                           {" VETOS NUMBER               : ", f[12]},
                                           {" CHANNELS NUMBER            : ", f[13]},
                                           {" CONNECTIONS NUMBER         : ", f[14]}});
}

namespace {
// Static storage, so the table handed out by framework_procs outlives the call.
const BuiltinProc kProcs[] = {
    {"KV_ON", wrap<KV_ON>()},
    {"KV_NEWSERVER", wrap<KV_NEWSERVER>()},
};
}  // namespace

ProcTable framework_procs() { return kProcs; }

}  // namespace kv
