/*
 * Runs one open virtual data file on top of the electron table, with its name, subshell ids, field
 * list, cursor and count kept in system memory. KV_OVDF looks up a registered definition, collects
 * the fields and counts the records. KV_LR and KV_UR then carry values between the record under
 * the cursor and public variables named after the fields, and adding or deleting a record adjusts
 * cursor and count along with the table. An index in the model state maps record numbers to rows,
 * so loading, updating and deleting need no full walk each time.
 */
#include "model/vdf.h"

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "base/evaluator.h"
#include "base/number_text.h"
#include "base/procedures.h"
#include "base/process.h"
#include "model/atoms.h"
#include "model/cursor.h"
#include "model/elements.h"
#include "model/model_state.h"
#include "model/registration.h"
#include "runtime/framework.h"
#include "runtime/handles.h"
#include "runtime/state_cache.h"

namespace kv {

namespace {

List& vdf_table() { return fw_table(runtime_state().vdfsa); }
List& area_table() { return fw_table(runtime_state().areas); }

// The three ids sit in consecutive fields, atom first, so the caller names only the first one. A
// field without an integer reads as 0.
SubshellIds ids_at(int atom_field) {
  return {sysmem(atom_field).int_or(0), sysmem(atom_field + 1).int_or(0),
          sysmem(atom_field + 2).int_or(0)};
}
void store_ids(int atom_field, const SubshellIds& ids) {
  sysmem(atom_field) = Value(ids.atom);
  sysmem(atom_field + 1) = Value(ids.shell);
  sysmem(atom_field + 2) = Value(ids.subshell);
}
SubshellIds data_ids() { return ids_at(sm::kVdfDataAtom); }

int64_t record_cursor() { return sysmem(sm::kVdfCursor).int_or(0); }
int64_t record_count() { return sysmem(sm::kVdfCount).int_or(0); }

// A file counts as open as long as the name field holds a text that is not empty.
bool file_open() {
  const Value& n = sysmem(sm::kVdfName);
  return n.is_text() && !n.text().empty();
}

// The field list, repaired to a new empty list when it holds something else.
ListRef field_list() {
  Value& f = sysmem(sm::kVdfFields);
  if (!f.is_list()) f = Value::new_list();
  return f.list();
}
std::string field_name(const Value& field) {
  return field_of(field, vdf_field::kName).text_or_empty();
}

// The comparison is case-sensitive and one-way: stored CUSTOMERS begins with given CUST, but
// stored CUST does not begin with given CUSTOMERS.
bool begins_with(const Value& stored, const std::string& given) {
  return stored.is_text() && stored.text().starts_with(given);
}

// Splits NAME_TYPE_WIDTH at its first two underscores; false when it has fewer than two.
bool split_field(const std::string& name, Value& out) {
  size_t a = name.find('_');
  if (a == std::string::npos) return false;
  size_t b = name.find('_', a + 1);
  if (b == std::string::npos) return false;
  // CITY_C_20 has its underscores at 4 and 6 and gives CITY, C and 20. Further underscores stay in
  // the last part, so A_B_C_D gives the width C_D.
  out = Value::list_of(
      {Value(name.substr(0, a)), Value(name.substr(a + 1, b - a - 1)), Value(name.substr(b + 1))});
  return true;
}

// The empty value a new record holds for a field: "" for C, 0 for N, nothing for other types.
Value empty_entry(const Value& field) {
  const std::string& type = field_of(field, vdf_field::kType).text_or_empty();
  // Only the first letter of the type counts, in either case. The cast is needed because toupper
  // is undefined for negative char values, and an empty type becomes a zero character that matches
  // neither letter.
  char c =
      type.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
  if (c == 'C') return Value("");
  if (c == 'N') return Value(0);
  return Value();
}

// The record index brought up to date: started anew when the table, the data subshell or the
// table's shape changed, and caught up with electrons appended since.
RecordIndex& records() {
  ModelState& m = model_state();
  RecordIndex& x = m.records;
  const SubshellIds ids = data_ids();
  const List& vars = var_table();
  // The positions hold for one edit count and one data subshell only, so a change in either
  // discards the view and makes the code below start over.
  if (x.var_edits != m.var_edits || x.atom != ids.atom || x.shell != ids.shell ||
      x.subshell != ids.subshell)
    x.vars.reset();
  if (!x.vars.current(vars))
    x.vars.catch_up(
        vars, handles::owner_of(runtime_state().vars, vars),
        [&] {
          // Starting over notes which edit count and subshell the new positions belong to, for the
          // comparison on the next call.
          x.var_edits = m.var_edits;
          x.atom = ids.atom;
          x.shell = ids.shell;
          x.subshell = ids.subshell;
          x.positions.clear();
        },
        [&](size_t i) {
          // Rows are taken in table order and i counts from 0, so the n-th hit becomes record n.
          if (electron_in(vars[i], ids, 0)) x.positions.push_back(i);
        });
  return x;
}

// Position (from 1) in KV_VARS of record `n` of the data subshell, or 0.
size_t record_position(int64_t n) {
  // The result is one higher than the stored position, which leaves 0 free to mean that there is
  // no such record. With positions 4 and 9, record 2 gives 10 and record 3 gives 0. Callers that
  // index the table themselves subtract 1 again.
  if (n < 1) return 0;
  const RecordIndex& x = records();
  return static_cast<size_t>(n) <= x.positions.size() ? x.positions[static_cast<size_t>(n) - 1] + 1
                                                      : 0;
}

// Sets one public variable per field. Field i counts from 0 but list entries from 1, hence
// values[i + 1]. When the record has fewer values than there are fields, or no list at all, the
// remaining variables become nil instead of keeping what an earlier record left in them.
void load_record(const Value& rec) {
  const Value& values = field_of(rec, electron::kValue);
  ListRef fields = field_list();
  Publics& publics = process().publics;
  for (size_t i = 0; i < fields->size(); ++i) {
    std::string name = field_name((*fields)[i]);
    publics.declare(name) = values.is_list() && i < values.size() ? values[i + 1] : Value();
  }
}

void set_found(bool found) { sysmem(sm::kVdfFound) = Value(found); }

// Tests records `first` up to the count, each loaded before the condition runs: one walk.
void search_from(int64_t first, const Value& condition, const char* operation) {
  if (!condition.is_text()) {
    raise_kv(44, "A search condition is an expression text", operation);
    set_found(false);
    return;
  }
  Value recovery;
  std::shared_ptr<const Expr> expr = process().exprs.get(condition.text(), &recovery);
  if (!expr) {  // the syntax error has been reported
    set_found(false);
    return;
  }
  SubshellIds ids = data_ids();
  // Read once before the walk, so a record that the condition itself appends is not tested.
  int64_t count = record_count();
  ListRef table = var_table_ref();  // the condition may run code
  int64_t k = 0;
  // Walks by index and asks for the size on each pass, because code run by the condition may
  // change the table's length, which would invalidate iterators.
  for (size_t i = 0; i < table->size(); ++i) {
    if (!electron_in((*table)[i], ids, 0)) continue;
    // k numbers the records of the data subshell alone, from 1. With first at 3, two records are
    // passed over without being loaded or evaluated.
    if (++k < first) continue;
    if (k > count) break;
    // Moved before the condition runs, so the condition sees its own record number. After a match
    // the cursor stays here, which is where KV_SEAROTHER picks up; after a failed search it stays
    // on the last record tested.
    sysmem(sm::kVdfCursor) = Value(k);
    const Value rec = (*table)[i];
    load_record(rec);
    Value result = evaluate(*expr);
    if (!result.is_logical()) {
      raise_kv(45, "Search condition " + condition.text() + " does not yield a logical value",
               operation);
      set_found(false);
      return;
    }
    if (result.logical()) {
      set_found(true);
      return;
    }
  }
  set_found(false);
}

std::string path_text(const Value& a, const Value& s, const Value& ss) {
  return display_text(a) + " " + display_text(s) + " " + display_text(ss);
}

}  // namespace

void KV_NVDF(const Value& name, const Value& atom1, const Value& shell1, const Value& subshell1,
             const Value& atom2, const Value& shell2, const Value& subshell2) {
  // The paths are stored as given, details first and data second, and are resolved only when the
  // file is opened.
  vdf_table().push_back(Value::list_of({name, atom1, shell1, subshell1, atom2, shell2, subshell2}));
  if (!kv_visible()) return;
  trace_screen_lines({" Creating New Virtual Data File...", "", "",
                      "     File Name :" + display_text(name),
                      "     Details in :" + path_text(atom1, shell1, subshell1),
                      "     Data in :" + path_text(atom2, shell2, subshell2)});
}

void KV_OVDF(const Value& name) {
  if (!name.is_text()) {
    raise_kv(40, "A virtual data file is opened by its name, a text", "KV_OVDF");
    return;
  }
  const std::string& given = name.text();
  // A name that begins the open file's stored name means that file: cursor, count and fields stay
  // as they are.
  if (begins_with(sysmem(sm::kVdfName), given)) return;
  // The last definition whose name begins with the given one wins.
  Value def;
  for (const Value& rec : vdf_table())
    if (begins_with(field_of(rec, vdf::kName), given)) def = rec;
  if (def.is_nil()) {
    // Checked before anything changes, so a failed opening leaves the open file as it was.
    raise_kv(41, "No virtual data file is registered under the name " + given, "KV_OVDF");
    return;
  }
  // Logs the opening under the number last set. Nothing here advances that number, so further
  // openings share it until KV_SAREA or KV_CVDF changes it.
  area_table().push_back(Value::list_of({sysmem(sm::kNextArea), name}));
  // Keeps the name as given, not as registered: after opening CUSTOMERS as CUST, the stored name
  // is CUST.
  sysmem(sm::kVdfName) = name;
  SubshellIds data = resolve_path(field_of(def, vdf::kDataAtom), field_of(def, vdf::kDataShell),
                                  field_of(def, vdf::kDataSubshell), 0);
  SubshellIds details =
      resolve_path(field_of(def, vdf::kDetailAtom), field_of(def, vdf::kDetailShell),
                   field_of(def, vdf::kDetailSubshell), 0);
  store_ids(sm::kVdfDataAtom, data);
  store_ids(sm::kVdfDetailAtom, details);
  // One walk collects the fields and counts the records. The field list is only emptied by
  // closing, so a second file's fields follow the first's.
  ListRef fields = field_list();
  ListRef table = var_table_ref();
  int64_t count = 0;
  for (size_t i = 0; i < table->size(); ++i) {
    const Value& rec = (*table)[i];
    // Electrons of any type count as records here, as they do in the index and in the search, so
    // that the three agree on record numbers. Only electrons of the variable type describe fields.
    if (electron_in(rec, data, 0)) ++count;
    if (!electron_in(rec, details, 0) || electron_int(rec, electron::kType) != electron::kVariable)
      continue;
    const std::string& fname = field_of(rec, electron::kName).text_or_empty();
    Value field;
    if (split_field(fname, field)) {
      fields->push_back(field);
    } else {
      raise_kv(42,
               "Field description " + fname + " of file " + given +
                   " is not NAME_TYPE_WIDTH; the field is left out",
               "KV_OVDF");
    }
  }
  // No record is current yet, so KV_LR, KV_UR and KV_DELTR do nothing until the cursor moves onto
  // one.
  sysmem(sm::kVdfCursor) = Value(0);
  sysmem(sm::kVdfCount) = Value(count);
  if (!kv_visible()) return;
  // Unlike the creating screens, this one has no empty lines under its title.
  std::vector<std::string> lines{" Open Virtual Data File...", "  " + given, "     Details :"};
  for (const Value& f : *fields)
    for (int part = vdf_field::kName; part <= vdf_field::kWidth; ++part)
      lines.push_back(field_of(f, part).text_or_empty() + " ");
  trace_screen_lines(lines);
}

// The data subshell ids, the cursor and the count keep their values until the next opening sets
// them.
void KV_CVDF() {
  sysmem(sm::kVdfName) = Value("");
  sysmem(sm::kNextArea) = Value(0);
  sysmem(sm::kVdfFields) = Value::new_list();
}

void KV_SAREA(const Value& n) { sysmem(sm::kNextArea) = n; }
Value KV_GAANUM() { return sysmem(sm::kNextArea); }
Value KV_GAVDFNAME() { return sysmem(sm::kVdfName); }

void KV_ADDNR() {
  if (!file_open()) {
    raise_kv(43, "No virtual data file is open (KV_OVDF): no record added", "KV_ADDNR");
    return;
  }
  SubshellIds ids = data_ids();
  // Opening stores the ids without testing them, so this is checked here, before the electron
  // counter is raised; a refused record uses up no id.
  if (!ids.resolved()) {
    raise_kv(43,
             "The data subshell of virtual data file " + sysmem(sm::kVdfName).text() +
                 " does not exist: no record added",
             "KV_ADDNR");
    return;
  }
  if (!require_server("KV_ADDNR")) return;
  int64_t id = raise_counter(srv::kElectronCount);
  // The new electron goes to the end of the table, so its record number equals the new count. With
  // 3 records before, count and cursor both become 4.
  int64_t count = record_count() + 1;
  sysmem(sm::kVdfCount) = Value(count);
  sysmem(sm::kVdfCursor) = Value(count);
  Value values = Value::new_list();
  for (const Value& f : *field_list()) values.list()->push_back(empty_entry(f));
  append_electron(active_server(), ids, id, Value(int{electron::kDataBlock}), Value("DATA_BLOCK"),
                  values);
}

void KV_DELTR() {
  int64_t cursor = record_cursor();
  size_t pos = record_position(cursor);
  if (pos == 0) return;
  erase_electrons({pos});
  // One record left the table: the index drops it and the records after it move up by one,
  // rather than being built again.
  ModelState& m = model_state();
  RecordIndex& x = m.records;
  const List& vars = var_table();
  // The index is mended only if this deletion is the sole change since it was current: the edit
  // count is one higher, the table is the same and the index had covered exactly one row more.
  // Otherwise it is left alone, and its old edit count makes records() build it again.
  if (x.var_edits + 1 == m.var_edits && x.vars.of(vars) && x.vars.indexed() == vars.size() + 1) {
    // With positions 2, 5 and 9 and the cursor at 2, the 5 is dropped and the 9 becomes 8, because
    // one earlier row is gone.
    x.positions.erase(x.positions.begin() + (cursor - 1));
    for (size_t k = static_cast<size_t>(cursor) - 1; k < x.positions.size(); ++k) --x.positions[k];
    x.vars.mended(vars.size());
    x.var_edits = m.var_edits;
  }
  // Steps back to the record before the deleted one. Deleting record 3 of 5 leaves cursor 2 and
  // count 4, with the former record 4 now numbered 3; deleting record 1 leaves cursor 0.
  sysmem(sm::kVdfCursor) = Value(cursor - 1);
  sysmem(sm::kVdfCount) = Value(record_count() - 1);
}

// This and the next three operations change the cursor only. The public variables keep the values
// loaded before until KV_LR runs.
void KV_GOTOFR() {
  sysmem(sm::kVdfCursor) = Value(moved_cursor(record_cursor(), record_count(), CursorMove::kFirst));
}
void KV_GOTOLR() {
  sysmem(sm::kVdfCursor) = Value(moved_cursor(record_cursor(), record_count(), CursorMove::kLast));
}
void KV_GOTONR() {
  sysmem(sm::kVdfCursor) = Value(moved_cursor(record_cursor(), record_count(), CursorMove::kNext));
}
void KV_GOTOPR() {
  sysmem(sm::kVdfCursor) = Value(moved_cursor(record_cursor(), record_count(), CursorMove::kPrev));
}
Value KV_GRN() { return Value(record_cursor()); }
Value KV_GRC() { return Value(record_count()); }

void KV_LR() {
  size_t pos = record_position(record_cursor());
  if (pos == 0) return;
  const Value rec = var_table()[pos - 1];
  load_record(rec);
}

void KV_UR() {
  int64_t cursor = record_cursor();
  size_t pos = record_position(cursor);
  if (pos == 0) return;
  const Value rec = var_table()[pos - 1];
  const Value& values = field_of(rec, electron::kValue);
  if (!values.is_list()) {
    raise_kv(46, "Record " + std::to_string(cursor) + " holds no list of field values", "KV_UR");
    return;
  }
  // The entries are changed in place through this reference; the row itself is not stored again.
  ListRef list = values.list();
  ListRef fields = field_list();
  for (size_t i = 0; i < fields->size(); ++i) {
    std::string name = field_name((*fields)[i]);
    Value v;
    // A field whose variable gives no value is skipped, and its stored entry stays as it was.
    if (!evaluate_name(name, "Field variable " + name, "KV_UR", v)) continue;
    // A record may hold fewer values than there are fields. With 2 entries, field index 2 skipped
    // and index 3 evaluated, the list grows to 4 and the gap gets a default value.
    if (list->size() <= i) list->resize(i + 1);
    (*list)[i] = std::move(v);
  }
}

void KV_SEARABOUT(const Value& condition) {
  // Stored before anything is tested, so that KV_SEAROTHER can go on with the same condition.
  sysmem(sm::kVdfCondition) = condition;
  KV_GOTOFR();
  // Without records the condition is not even parsed, so a faulty one is not reported here.
  if (record_count() <= 0) {
    set_found(false);
    return;
  }
  search_from(1, condition, "KV_SEARABOUT");
}

void KV_SEAROTHER() {
  // Copied, so that a search started from within the condition can replace the field without
  // changing the text this one uses.
  const Value condition = sysmem(sm::kVdfCondition);
  if (!condition.is_text()) {
    raise_kv(48, "There is no search to continue (KV_SEARABOUT first)", "KV_SEAROTHER");
    set_found(false);
    return;
  }
  int64_t cursor = record_cursor();
  if (cursor >= record_count()) {
    set_found(false);
    return;
  }
  // Resumes after the current record: a match at 4 of 10 continues at 5. Moving the cursor between
  // searches therefore changes where the next one begins.
  search_from(cursor + 1, condition, "KV_SEAROTHER");
}

// A flag that holds no logical value reads as false.
Value KV_TAR() { return Value(sysmem(sm::kVdfFound).logical_or(false)); }

namespace {
const BuiltinProc kProcs[] = {
    {"KV_NVDF", wrap<KV_NVDF>()},
    {"KV_OVDF", wrap<KV_OVDF>()},
    {"KV_CVDF", wrap<KV_CVDF>()},
    {"KV_SAREA", wrap<KV_SAREA>()},
    {"KV_GAANUM", wrap<KV_GAANUM>()},
    {"KV_GAVDFNAME", wrap<KV_GAVDFNAME>()},
    {"KV_ADDNR", wrap<KV_ADDNR>()},
    {"KV_DELTR", wrap<KV_DELTR>()},
    {"KV_GOTOFR", wrap<KV_GOTOFR>()},
    {"KV_GOTOLR", wrap<KV_GOTOLR>()},
    {"KV_GOTONR", wrap<KV_GOTONR>()},
    {"KV_GOTOPR", wrap<KV_GOTOPR>()},
    {"KV_GRN", wrap<KV_GRN>()},
    {"KV_GRC", wrap<KV_GRC>()},
    {"KV_LR", wrap<KV_LR>()},
    {"KV_UR", wrap<KV_UR>()},
    {"KV_SEARABOUT", wrap<KV_SEARABOUT>()},
    {"KV_SEAROTHER", wrap<KV_SEAROTHER>()},
    {"KV_TAR", wrap<KV_TAR>()},
};
}  // namespace

ProcTable vdf_procs() { return kProcs; }

}  // namespace kv
