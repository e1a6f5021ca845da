/*
 * Keeps atoms, shells, subshells and electrons as flat tables of positional records joined by ids,
 * and moves values between electrons and public variables. New records take their parent ids from
 * the counters of the active server, so a server must exist first and parents are created before
 * children. Lookups go the other way: KV_SELECT stores three names, resolve_selected and
 * resolve_path turn them into ids, and electron_in tests electrons against those. KV_LOADSUBSHELL
 * publishes the variables of the selected subshell, and KV_UPLOADSUBSHELL evaluates their names
 * and stores the results back. Code texts reach all this through the procedure table at the end.
 */
#include "model/atoms.h"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "base/evaluator.h"
#include "base/number_text.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "model/reactions.h"
#include "model/registration.h"
#include "model/vessels.h"
#include "runtime/framework.h"
#include "runtime/state_cache.h"

namespace kv {

namespace {

RuntimeState& fw() { return runtime_state(); }

// Holds the hook in a function-local static and returns it by reference, so that
// swap_channel_completion can write it. It is null until one is installed, and callers test it
// before calling.
DataCompletion& channel_completion() {
  static DataCompletion f = nullptr;
  return f;
}
DataCompletion& connection_completion() {
  static DataCompletion f = nullptr;
  return f;
}

// The section rows that every data call shares.
void complete_sections(DataLevel level, const Value& name) {
  // Flag 3 picks at most one hook: 3 the channel one, 4 the connection one. Any other value, or a
  // hook not installed, makes this a no-op.
  int64_t section = kv_flag3();
  if (section == 3 && channel_completion()) channel_completion()(level, name);
  if (section == 4 && connection_completion()) connection_completion()(level, name);
}

// Reads field n, counted from 1, as a whole number. A record too short for the field reads as 0,
// as does a field that is not a number. n must be at least 1, since only the upper end is checked.
int64_t num_field(const List& f, int n) {
  return static_cast<size_t>(n) <= f.size() ? f[static_cast<size_t>(n) - 1].int_or(0) : 0;
}
// The result refers into the record itself, or to a shared nil when the record is too short. It
// must not be used after the record is resized or the field replaced.
const Value& val_field(const List& f, int n) {
  static const Value kNil;
  return static_cast<size_t>(n) <= f.size() ? f[static_cast<size_t>(n) - 1] : kNil;
}

// The first record of `table` that passes `keep` and whose name field matches, or null.
template <typename Keep>
const List* first_match(const List& table, int name_field, const Value& given, NameMatch how,
                        Keep keep) {
  // Table order decides between duplicates: the earliest record wins. `keep` runs before the name
  // test, so names are compared only among records of the right server and parent. The pointer
  // returned is borrowed from the record and owns nothing.
  for (const Value& rec : table) {
    if (!rec.is_list()) continue;
    const List& f = *rec.list();
    if (keep(f) && name_matches(val_field(f, name_field), given, how)) return &f;
  }
  return nullptr;
}

std::string id_line(std::string_view label, int64_t id) {
  std::string s(label);
  append_number_text(s, static_cast<double>(id), 0);
  return s;
}
std::string value_line(std::string_view label, const Value& v) {
  std::string s(label);
  s += display_text(v);
  return s;
}

// The raised counter supplies the id, and the record holds server, id and name in that order,
// which the field numbers used by resolve_path rely on.
void create_atom(const Value& name) {
  if (!require_server("KV_NEWATOM")) return;
  int64_t id = raise_counter(srv::kAtomCount);
  atom_table().push_back(Value::list_of({Value(active_server()), Value(id), name}));
  trace_screen(" Creating New ATOM...", {{" ATOM NAME                : ", name},
                                         {" ATOM ID                  : ", Value(id)}});
}

// The parent is the atom that the server's counter points to, not the one chosen with KV_SELECT.
// With an atom count of 2, the new shell is stored under atom 2 whatever is selected.
void create_shell(const Value& name) {
  if (!require_server("KV_NEWSHELL")) return;
  int64_t atom_id = server_field(srv::kAtomCount).int_or(0);
  int64_t id = raise_counter(srv::kShellCount);
  shell_table().push_back(
      Value::list_of({Value(active_server()), Value(atom_id), Value(id), name}));
  trace_screen(" Creating New SHELL...", {{" ATOM ID                : ", Value(atom_id)},
                                          {" SHELL ID               : ", Value(id)},
                                          {" SHELL NAME             : ", name}});
}

// Both parent ids come from the counters, so the subshell goes under the current atom count and
// shell count. Only the subshell counter is raised.
void create_subshell(const Value& name) {
  if (!require_server("KV_NEWSUBSHELL")) return;
  int64_t atom_id = server_field(srv::kAtomCount).int_or(0);
  int64_t shell_id = server_field(srv::kShellCount).int_or(0);
  int64_t id = raise_counter(srv::kSubshellCount);
  subshell_table().push_back(
      Value::list_of({Value(active_server()), Value(atom_id), Value(shell_id), Value(id), name}));
  trace_screen(" Creating New SUBSHELL...", {{" ATOM ID                : ", Value(atom_id)},
                                             {" SHELL ID               : ", Value(shell_id)},
                                             {" SUBSHELL ID            : ", Value(id)},
                                             {" SUBSHELL NAME          : ", name}});
}

// Does nothing unless the first flag is 1, and then needs an active server. The caller's argument
// order is name, type, value, while append_electron takes the type before the name.
void create_electron(const Value& name, const Value& type, const Value& value) {
  if (kv_flag() != 1) return;
  if (!require_server("KV_NEWVAR")) return;
  // The parents are read from the counters, as for shells and subshells, and kept in `ids` so that
  // the record and the trace show the same numbers.
  SubshellIds ids{server_field(srv::kAtomCount).int_or(0), server_field(srv::kShellCount).int_or(0),
                  server_field(srv::kSubshellCount).int_or(0)};
  int64_t id = raise_counter(srv::kElectronCount);
  append_electron(active_server(), ids, id, type, name, value);
  // The record is already stored here; the rest only builds the trace, so it is skipped when
  // nothing would be shown.
  if (!kv_visible()) return;
  std::vector<std::string> lines;
  // Only the whole numbers 1, 2 and 3 have a title.
  const int64_t kind =
      type.is_number() && type.num() == static_cast<double>(type.int_or(0)) ? type.int_or(0) : 0;
  // A type of 2.5 differs from every whole number, so `kind` becomes 0 and no title is added. A
  // type that is not a number gives 0 too.
  switch (kind) {
    case electron::kVariable:
      lines.emplace_back(" Creating New ELECTRON(VARIABLE)...");
      break;
    case electron::kDataBlock:
      lines.emplace_back(" Creating New ELECTRON(DATABLOCK)...");
      break;
    case electron::kReference:
      lines.emplace_back(" Creating New ELECTRON(REFRENCE)...");
      break;
    default:
      break;  // other types show no title line
  }
  lines.emplace_back();
  lines.emplace_back();
  lines.push_back(id_line(" ATOM ID                : ", ids.atom));
  lines.push_back(id_line(" SHELL ID               : ", ids.shell));
  lines.push_back(id_line(" SUBSHELL ID            : ", ids.subshell));
  lines.push_back(id_line(" ELECTRON ID            : ", id));
  lines.push_back(value_line(" ELECTRON TYPE          : ", type));
  lines.push_back(value_line(" ELECTRON NAME          : ", name));
  trace_screen_lines(lines);
}

// A name that the evaluator reads as a plain public variable.
bool plain_name(std::string_view s) {
  // The casts matter: the character tests are undefined for negative char values, which bytes
  // above 127 can be. "_x1" passes, while "1x", "a+b" and the empty text do not.
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Without an active server the error is raised and 0 is returned; otherwise the field is returned
// as stored.
Value counter(int field, const char* operation) {
  if (!require_server(operation)) return Value(0);
  return server_field(field);
}

}  // namespace

// Returns the hook that was in place, so a caller can put it back later. Passing null switches the
// hook off.
DataCompletion swap_channel_completion(DataCompletion f) {
  return std::exchange(channel_completion(), f);
}
DataCompletion swap_connection_completion(DataCompletion f) {
  return std::exchange(connection_completion(), f);
}

List& atom_table() { return fw_table(fw().atoms); }
List& shell_table() { return fw_table(fw().shells); }
List& subshell_table() { return fw_table(fw().subshells); }
List& var_table() { return fw_table(fw().vars); }
// The caller shares ownership of the list, so a walk stays valid even if code run during it
// replaces the table in the state.
ListRef var_table_ref() {
  var_table();  // checks and repairs the slot
  // Before KV_ON (the error has been raised and answered) there is no table: walk an empty one.
  return fw().vars ? fw().vars->list() : std::make_shared<List>();
}

// Two values that are not texts never match, not even nothing with nothing, so an argument left
// out finds no record.
bool name_matches(const Value& stored, const Value& given, NameMatch how) {
  if (!stored.is_text() || !given.is_text()) return false;
  switch (how) {
    case NameMatch::kPrefix:
      return prefix_match(stored.text(), given.text());
    case NameMatch::kPrefixTrimmed:
      return prefix_match(trim_view(stored.text()), trim_view(given.text()));
    case NameMatch::kExact:
      return exact_match(stored.text(), given.text());
  }
  // Reached only when `how` holds a value outside the enumerators.
  return false;
}

// Narrows level by level and stops at the first name not found, leaving the deeper ids at their
// defaults while the ids already found stay filled. There is no backtracking: if two atoms match
// "A" and the wanted shell lies under the second, the search still looks only under the first.
SubshellIds resolve_path(const Value& atom_name, const Value& shell_name,
                         const Value& subshell_name, int64_t server, NameMatch atom_how,
                         NameMatch shell_how, NameMatch subshell_how) {
  SubshellIds ids;
  // Server 0 means any server; another number limits all three levels to that server's records.
  auto of_server = [server](const List& f) {
    return server == 0 || num_field(f, 1) == server;  // field 1 is the server in all three
  };
  const List* a = first_match(atom_table(), atom::kName, atom_name, atom_how, of_server);
  if (!a) return ids;
  ids.atom = num_field(*a, atom::kId);
  const List* s = first_match(
      shell_table(), shell::kName, shell_name, shell_how,
      [&](const List& f) { return of_server(f) && num_field(f, shell::kAtom) == ids.atom; });
  if (!s) return ids;
  ids.shell = num_field(*s, shell::kId);
  const List* ss = first_match(subshell_table(), subshell::kName, subshell_name, subshell_how,
                               [&](const List& f) {
                                 // The shell id alone is not enough here: the atom id must agree
                                 // as well, so the subshell is tied to the whole path found so
                                 // far.
                                 return of_server(f) && num_field(f, subshell::kAtom) == ids.atom &&
                                        num_field(f, subshell::kShell) == ids.shell;
                               });
  if (!ss) return ids;
  ids.subshell = num_field(*ss, subshell::kId);
  return ids;
}

// An empty optional means that a level was never selected, and the error has been raised. Names
// that are selected but match no record still give ids, only not resolved ones, and no error is
// raised here.
std::optional<SubshellIds> resolve_selected(std::string_view operation, int64_t server) {
  static const char* const kLevels[] = {"atom", "shell", "subshell"};
  // Counts through the three name slots, which must stay consecutive and start at 1, because
  // `level - 1` indexes kLevels.
  for (int level = sm::kAtomName; level <= sm::kSubshellName; ++level) {
    if (!sysmem(level).is_text()) {
      raise_kv(10,
               std::string("No ") + kLevels[level - 1] +
                   " selected: select all three levels (KV_SELECT) first",
               std::string(operation));
      return std::nullopt;
    }
  }
  return resolve_path(sysmem(sm::kAtomName), sysmem(sm::kShellName), sysmem(sm::kSubshellName),
                      server);
}

// Ids that are not resolved match no record, so a failed lookup leads to an empty walk rather than
// to stray electrons.
bool electron_in(const Value& record, const SubshellIds& ids, int64_t server) {
  if (!ids.resolved() || !record.is_list()) return false;
  const List& f = *record.list();
  // The subshell is the last of the four fields read below, so this one size check covers the
  // server, atom and shell fields too. Fields that are not numbers read as -1 there, so a
  // malformed one is not mistaken for id 0.
  if (f.size() < electron::kSubshell) return false;
  // Cheapest test first: most records of a large table differ in the subshell id.
  return f[electron::kSubshell - 1].num_or(-1) == static_cast<double>(ids.subshell) &&
         f[electron::kShell - 1].num_or(-1) == static_cast<double>(ids.shell) &&
         f[electron::kAtom - 1].num_or(-1) == static_cast<double>(ids.atom) &&
         (server == 0 || f[electron::kServer - 1].num_or(-1) == static_cast<double>(server));
}

// Gives 0 for something that is not a record, for a short record and for a field that is not a
// number, so callers cannot tell these from a stored 0.
int64_t electron_int(const Value& record, int field) {
  return record.is_list() ? num_field(*record.list(), field) : 0;
}

// Returns the new table size, which is also the record's position counted from 1, the same
// numbering that KV_LOADSUBSHELL puts in the domain. The counter is not touched: the caller has
// already raised it for `id`.
size_t append_electron(int64_t server, const SubshellIds& ids, int64_t id, const Value& type,
                       const Value& name, const Value& value) {
  List& vars = var_table();
  vars.push_back(Value::list_of({Value(server), Value(ids.atom), Value(ids.shell),
                                 Value(ids.subshell), Value(id), type, name, value}));
  return vars.size();
}

// Returns false and leaves `out` untouched only when a plain name has no public variable. Other
// texts, such as "a+1", skip that check and go straight to the evaluator, which may run code with
// side effects.
bool evaluate_name(const std::string& name, const std::string& what, std::string_view operation,
                   Value& out) {
  // A variable that has gone keeps its stored value rather than the handler's answer.
  if (plain_name(name) && !process().publics.find(name)) {
    raise_kv(12, what + " no longer exists; its stored value is kept", std::string(operation));
    return false;
  }
  out = evaluate(name);
  return true;
}

// The error may be answered and execution go on, so callers must test the result and stop by
// themselves.
bool require_server(std::string_view operation) {
  if (active_server_record()) return true;
  raise_kv(3, "No active server: create one with KV_NEWSERVER first", std::string(operation));
  return false;
}

void KV_NEWATOM(const Value& name) {
  // Both flags are read once, so the tests below agree even if one of the steps changes them.
  int64_t flag = kv_flag(), flag2 = kv_flag2();
  if (flag < 4 && flag2 == 1 && flag == 1) create_atom(name);
  if (flag < 4 && flag2 == 1 && flag == 2) add_vessel_atom(name);
  // With flag2 at 2 only this item is made, since both creations above need flag2 at 1. The
  // section hooks run whatever the flags chose.
  if (flag < 4 && flag2 == 2) KV_NEWRITEM(name, Value(int{ritem::kAtom}));
  complete_sections(DataLevel::kAtom, name);
}

void KV_NEWSHELL(const Value& name) {
  int64_t flag = kv_flag(), flag2 = kv_flag2();
  // Unlike for atoms, flag2 is not asked here: flag 1 with flag2 at 2 creates the shell and then
  // the item as well.
  if (flag < 4 && flag == 1) create_shell(name);
  if (flag < 4 && flag2 == 2) KV_NEWRITEM(name, Value(int{ritem::kShell}));
  complete_sections(DataLevel::kShell, name);
}

// Only the first flag counts here; there is no item for a subshell, but the section hooks still
// run.
void KV_NEWSUBSHELL(const Value& name) {
  if (kv_flag() == 1) create_subshell(name);
  complete_sections(DataLevel::kSubshell, name);
}

void KV_NEWVAR(const Value& name, const Value& type, const Value& value) {
  create_electron(name, type, value);
}
// Without a value the text "NULL" is stored, not nothing.
void KV_NEWVAR(const Value& name, const Value& type) { create_electron(name, type, Value("NULL")); }
// Type and value stay nothing, so the electron gets no title in the trace and KV_LOADSUBSHELL
// lists it without publishing it.
void KV_NEWVAR(const Value& name) { create_electron(name, Value(), Value()); }

// The name is stored unchecked; one that is not text is reported only when resolve_selected needs
// it. Selecting one level leaves the other two as they were.
void KV_SELECT(const Value& level, const Value& name) {
  if (!level.is_number()) return;
  double l = level.num();
  // The comparison is made before the cast, so 1.5 is ignored instead of being cut down to level
  // 1.
  if (l == 1 || l == 2 || l == 3) sysmem(static_cast<int>(l)) = name;
}

Value KV_GAAN() { return sysmem(sm::kAtomName); }
Value KV_GASN() { return sysmem(sm::kShellName); }
Value KV_GASSN() { return sysmem(sm::kSubshellName); }

// If a level is not selected, the old domain and cursor stay. If the names match no subshell, they
// are replaced by an empty list and 0. When records 2 and 4 of the table belong to the subshell,
// the domain becomes {2, 4} and the cursor 1.
void KV_LOADSUBSHELL() {
  std::optional<SubshellIds> ids = resolve_selected("KV_LOADSUBSHELL", active_server());
  if (!ids) return;
  Value domain = Value::new_list();
  List& d = *domain.list();
  ListRef table = var_table_ref();  // a published name could replace any public variable
  const List& vars = *table;
  int64_t server = active_server();
  Publics& publics = process().publics;
  for (size_t i = 0; i < vars.size(); ++i) {
    const Value& rec = vars[i];
    if (!electron_in(rec, *ids, server)) continue;
    const List& f = *rec.list();
    // Only variables are published; electrons of other types just enter the domain below.
    if (num_field(f, electron::kType) == electron::kVariable) {
      const Value& name = val_field(f, electron::kName);
      if (name.is_text())
        publics.declare(name.text()) = val_field(f, electron::kValue);
      else
        raise_kv(11, "Variable at position " + std::to_string(i + 1) + " has no name text",
                 "KV_LOADSUBSHELL");
    }
    // Stores the position counted from 1, also for a variable whose name was just reported as
    // missing. Such positions hold only while records are appended, not removed or reordered.
    d.push_back(Value(i + 1));
  }
  sysmem(sm::kDomain) = domain;
  // The cursor counts from 1 within the domain, and 0 marks an empty one.
  sysmem(sm::kElementCursor) = Value(d.empty() ? 0 : 1);
}

// The reverse of KV_LOADSUBSHELL: each variable's name is evaluated and the result written into
// its record. Failures are handled record by record, so one bad name does not stop the rest.
void KV_UPLOADSUBSHELL() {
  std::optional<SubshellIds> ids = resolve_selected("KV_UPLOADSUBSHELL", active_server());
  if (!ids) return;
  // Cleared before the walk, so code run by an evaluated name already finds the domain empty.
  sysmem(sm::kDomain) = Value::new_list();
  sysmem(sm::kElementCursor) = Value(0);
  ListRef table = var_table_ref();
  const List& vars = *table;
  // The ids and the server are fixed before the loop, so evaluated code that selects another
  // subshell or server does not change which records are updated. Records it appends to this table
  // are still visited, because the size is read anew on each pass.
  int64_t server = active_server();
  // Indexed: an evaluated name may run code that appends to the table.
  for (size_t i = 0; i < vars.size(); ++i) {
    if (!electron_in(vars[i], *ids, server)) continue;
    ListRef rec = vars[i].list();  // kept alive while the name is evaluated
    if (num_field(*rec, electron::kType) != electron::kVariable) continue;
    const Value& field = val_field(*rec, electron::kName);
    if (!field.is_text()) {
      raise_kv(11, "Variable at position " + std::to_string(i + 1) + " has no name text",
               "KV_UPLOADSUBSHELL");
      continue;
    }
    const std::string name = field.text();  // the evaluated code may rename the record
    Value v;
    if (!evaluate_name(name, "Variable " + name + " of the uploaded subshell", "KV_UPLOADSUBSHELL",
                       v))
      continue;
    // Done after the evaluation, which may itself have changed the record's length. A short record
    // is padded with nothing up to the value field; `field` must not be used from here on, as
    // resizing can move it.
    if (rec->size() < electron::kValue) rec->resize(electron::kValue);
    (*rec)[electron::kValue - 1] = std::move(v);
  }
}

// Each of these getters passes its own name, so an error for a missing server names the procedure
// that was called.
Value KV_AC() { return counter(srv::kAtomCount, "KV_AC"); }
Value KV_SC() { return counter(srv::kShellCount, "KV_SC"); }
Value KV_SSC() { return counter(srv::kSubshellCount, "KV_SSC"); }
Value KV_EC() { return counter(srv::kElectronCount, "KV_EC"); }
Value KV_VC() { return counter(srv::kVesselCount, "KV_VC"); }
Value KV_RC() { return counter(srv::kReactionCount, "KV_RC"); }
Value KV_CC() { return counter(srv::kCircuitCount, "KV_CC"); }
Value KV_BC() { return counter(srv::kBranchCount, "KV_BC"); }
Value KV_RESC() { return counter(srv::kResistanceCount, "KV_RESC"); }
Value KV_VETOSC() { return counter(srv::kVetoCount, "KV_VETOSC"); }
Value KV_CHC() { return counter(srv::kChannelCount, "KV_CHC"); }
Value KV_CONC() { return counter(srv::kConnectionCount, "KV_CONC"); }

namespace {

// KV_NEWVAR is overloaded, so wrap cannot take it, and the number of arguments has to pick the
// overload: a missing value must become "NULL" for two arguments, where wrap would pass nothing.
// No arguments at all create an electron without a name, and extras are ignored.
Value newvar_proc(Args a) {
  if (a.size() >= 3)
    KV_NEWVAR(a[0], a[1], a[2]);
  else if (a.size() == 2)
    KV_NEWVAR(a[0], a[1]);
  else
    KV_NEWVAR(arg(a, 1));
  return Value();
}

// wrap reads the parameter count from the function's type, so a function listed with it must not
// be overloaded and may take only `const Value&` parameters.
const BuiltinProc kProcs[] = {
    {"KV_NEWATOM", wrap<KV_NEWATOM>()},
    {"KV_NEWSHELL", wrap<KV_NEWSHELL>()},
    {"KV_NEWSUBSHELL", wrap<KV_NEWSUBSHELL>()},
    {"KV_NEWVAR", newvar_proc},
    {"KV_SELECT", wrap<KV_SELECT>()},
    {"KV_GAAN", wrap<KV_GAAN>()},
    {"KV_GASN", wrap<KV_GASN>()},
    {"KV_GASSN", wrap<KV_GASSN>()},
    {"KV_LOADSUBSHELL", wrap<KV_LOADSUBSHELL>()},
    {"KV_UPLOADSUBSHELL", wrap<KV_UPLOADSUBSHELL>()},
    {"KV_AC", wrap<KV_AC>()},
    {"KV_SC", wrap<KV_SC>()},
    {"KV_SSC", wrap<KV_SSC>()},
    {"KV_EC", wrap<KV_EC>()},
    {"KV_VC", wrap<KV_VC>()},
    {"KV_RC", wrap<KV_RC>()},
    {"KV_CC", wrap<KV_CC>()},
    {"KV_BC", wrap<KV_BC>()},
    {"KV_RESC", wrap<KV_RESC>()},
    {"KV_VETOSC", wrap<KV_VETOSC>()},
    {"KV_CHC", wrap<KV_CHC>()},
    {"KV_CONC", wrap<KV_CONC>()},
};

}  // namespace

ProcTable atoms_procs() { return kProcs; }

}  // namespace kv
