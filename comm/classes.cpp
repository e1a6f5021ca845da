/*
 * Keeps classes and objects as records in two framework tables and works out the chain of classes
 * an object inherits through. Defining a class also makes an object named after it, and a new
 * object has its INIT or CLASSINIT method run through KV_OOP2 once its record is stored.
 * build_chain starts from the class number kept in the object, then climbs by parent name, while
 * class_members adds the variable and resistance names of each class. Those names go through a
 * path cache that is refilled when a table behind a path is no longer current. Lookups are made
 * for the active server, and positions count from 1 so that 0 can mean "not found".
 */
#include "comm/classes.h"

#include <algorithm>
#include <string>

#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "comm/comm_state.h"
#include "comm/lookup_failure.h"
#include "comm/objects.h"
#include "comm/registration.h"
#include "model/atoms.h"
#include "model/model_state.h"
#include "runtime/circuits.h"
#include "runtime/framework.h"
#include "runtime/handles.h"
#include "runtime/state_cache.h"

namespace kv {

namespace {

RuntimeState& fw() { return runtime_state(); }
ObjectIndexes& indexes() { return comm_state().objects; }

// Shares ownership of the table, so it stays alive for the caller even if the slot is given
// another list. The fw_table call has to come first, because list() is then taken from a slot that
// holds a table. For a null slot the caller gets a new list attached to nothing, so records
// appended to it are not kept.
ListRef table_ref(Value* slot) {
  fw_table(slot);  // checks and repairs the slot
  return slot ? slot->list() : std::make_shared<List>();
}

// Prefix match with case: both trimmed, the stored text begins with the given one.
bool prefix_with_case(const Value& stored, std::string_view given) {
  // A stored "Account" is matched by " Acc " but not by "acc". An empty or blank given name
  // matches every stored text.
  return stored.is_text() && trim_view(stored.text()).starts_with(trim_view(given));
}

// The position of the active server's first record whose name field begins with `name`
// (prefix match with case), or 0.
size_t first_by_prefix(const List& table, int name_field, std::string_view name) {
  int64_t as = active_server();
  for (size_t i = 0; i < table.size(); ++i) {
    const Value& rec = table[i];
    // Field 1 is the owning server in class and object records alike, so one search serves both
    // tables.
    if (field_of(rec, 1).int_or(0) == as && prefix_with_case(field_of(rec, name_field), name))
      return i + 1;
  }
  return 0;
}

// Appends the object record for object number `number` of the class at `class_pos` and runs
// its INIT (or CLASSINIT) method.
Value make_object(int64_t number, const Value& name, std::string_view class_name,
                  size_t class_pos) {
  // class_pos must be a real position: it counts from 1, and 0 would index far outside the table.
  ListRef classes = class_table_to_read();
  int64_t class_no = field_of((*classes)[class_pos - 1], cls::kNumber).int_or(0);
  // A missing, non-text or blank name is replaced by one made from the number, so object 7 becomes
  // OBJ_7. A usable name is stored untrimmed.
  std::string object_name = name.is_text() && !trim_view(name.text()).empty()
                                ? name.text()
                                : "OBJ_" + std::to_string(number);
  // Stored before the method call below, which addresses the object by its name and not by its
  // number.
  object_table_to_read()->push_back(
      Value::list_of({Value(active_server()), Value(number), Value(object_name), Value(class_name),
                      Value(class_no), Value::new_list()}));
  // An object that bears the name of its class is the class object and gets CLASSINIT. KV_NCLASS
  // gets here by passing the class name for both, but KV_NOBJECT takes the same branch when its
  // two names are equal.
  bool class_object = exact_match(object_name, class_name);
  KV_OOP2(Value(object_name + (class_object ? ".CLASSINIT()" : ".INIT()")));
  return object_reference(number);
}

// Nil passes, so optional arguments can be left out; KV_NCLASS then stores them as empty text. For
// other kinds it raises error 70 and returns false, and the caller must leave before it raises a
// counter or appends a record.
bool text_or_nothing(const Value& v, std::string_view what, std::string_view operation) {
  if (v.is_nil() || v.is_text()) return true;
  raise_kv(70, std::string(what) + " must be a text", std::string(operation));
  return false;
}

void delete_first(Value* slot, std::string_view name) {
  List& t = fw_table(slot);
  // cls::kName is right for objects too, since the name is field 3 in both layouts. Only the first
  // match is removed, and no match leaves the table as it was.
  if (size_t pos = first_by_prefix(t, cls::kName, name)) {
    t.erase(t.begin() + static_cast<std::ptrdiff_t>(pos - 1));
    // Later records moved up: positions in the index are stale.
    if (slot == fw().classes)
      indexes().clear_classes();
    else
      indexes().object_by_name.clear();
  }
}

// The subshell that "atom:shell:subshell" names (ids not set when it names none).
SubshellIds attribute_subshell(std::string_view path) {
  std::vector<std::string_view> parts;
  split_parts(path, ":", parts);
  // Parts after the third are ignored: "A:B:C:D" resolves like "A:B:C", while "A:B" names nothing.
  if (parts.size() < 3) return {};
  return resolve_path(Value(parts[0]), Value(parts[1]), Value(parts[2]), active_server(),
                      NameMatch::kPrefixTrimmed, NameMatch::kPrefixTrimmed,
                      NameMatch::kPrefixTrimmed);
}

// The positions in KV_RES of the resistances of the branch "circuit\branch".
void branch_resistances(std::string_view path, std::vector<size_t>& out) {
  // Cleared before the path is checked, so a path that leads nowhere leaves an empty result and
  // not the positions of an earlier call.
  out.clear();
  std::vector<std::string_view> parts;
  split_parts(path, "\\", parts);
  if (parts.size() < 2) return;
  int64_t as = active_server();
  auto name_is = [](const Value& rec, int field, std::string_view given) {
    const Value& n = field_of(rec, field);
    return n.is_text() && prefix_match(n.text(), given);
  };
  // The path is resolved in two steps, and 0 means not found in both. If "C\B" finds circuit 2
  // and, within it, branch 5, the result is the positions of the active server's resistances that
  // carry circuit 2 and branch 5. Only the first matching circuit is searched: a later one is not
  // tried when the branch is missing from it.
  int64_t circuit_no = 0, branch_no = 0;
  for (const Value& rec : circuits()) {
    if (field_of(rec, circuit::kServer).int_or(0) == as && name_is(rec, circuit::kName, parts[0])) {
      circuit_no = field_of(rec, circuit::kNumber).int_or(0);
      break;
    }
  }
  if (!circuit_no) return;
  for (const Value& rec : branches()) {
    if (field_of(rec, branch::kServer).int_or(0) == as &&
        field_of(rec, branch::kCircuit).int_or(0) == circuit_no &&
        name_is(rec, branch::kName, parts[1])) {
      branch_no = field_of(rec, branch::kNumber).int_or(0);
      break;
    }
  }
  if (!branch_no) return;
  const List& res = fw_table(fw().res);
  for (size_t i = 0; i < res.size(); ++i) {
    const Value& rec = res[i];
    if (field_of(rec, resistance::kServer).int_or(0) == as &&
        field_of(rec, resistance::kCircuit).int_or(0) == circuit_no &&
        field_of(rec, resistance::kBranch).int_or(0) == branch_no)
      out.push_back(i + 1);
  }
}

// Appends the name of the electron when it is a variable of the subshell.
void variable_name(const Value& rec, const SubshellIds& ids, int64_t server, size_t cls_index,
                   std::vector<ClassChain::Member>& out) {
  if (!electron_in(rec, ids, server) || electron_int(rec, electron::kType) != electron::kVariable)
    return;
  const Value& name = field_of(rec, electron::kName);
  if (name.is_text()) out.push_back({name.text(), cls_index});
}

// Appends the names of the variables of a subshell, read anew each time: electrons are
// deleted, renamed and moved in place.
void variable_names(const SubshellIds& ids, size_t cls_index,
                    std::vector<ClassChain::Member>& out) {
  if (!ids.resolved()) return;
  int64_t as = active_server();
  for (const Value& rec : var_table()) variable_name(rec, ids, as, cls_index, out);
}

// The same for a class's attribute subshell, through the positions its entry keeps: a server
// that holds many electrons elsewhere (data blocks that arrived) pays nothing for them per call.
void attribute_names(MemberPathCache::Attributes& a, size_t cls_index,
                     std::vector<ClassChain::Member>& out) {
  if (!a.ids.resolved()) return;
  const int64_t as = active_server();
  const uint64_t edits = model_state().var_edits;
  const List& vars = var_table();
  // An electron edited in place can enter or leave the subshell without the table growing, so a
  // changed edit count discards the progress made and forces a full reread.
  if (a.var_edits != edits) a.vars.reset();
  if (!a.vars.current(vars))
    a.vars.catch_up(
        vars, handles::owner_of(fw().vars, vars),
        [&] {
          // Starting over: the edit count is noted and the old positions dropped, so that no
          // electron is listed twice.
          a.var_edits = edits;
          a.electrons.clear();
        },
        [&](size_t i) {
          if (electron_in(vars[i], a.ids, as)) a.electrons.push_back(i);
        });
  // The kept positions cover electrons of every type in the subshell. variable_name tests the type
  // and reads the name on each call, so neither is cached.
  for (size_t i : a.electrons) variable_name(vars[i], a.ids, as, cls_index, out);
}

// The positions must belong to the present resistance table, as they are used without a range
// check; class_members refreshes them first when that table has changed.
void resistance_names(const std::vector<size_t>& positions, size_t cls_index,
                      std::vector<ClassChain::Member>& out) {
  const List& res = fw_table(fw().res);
  for (size_t pos : positions) {
    const Value& name = field_of(res[pos - 1], resistance::kName);
    if (name.is_text()) out.push_back({name.text(), cls_index});
  }
}

// The attribute and method names of one class of a chain, its paths looked up through the cache.
void class_members(const Value& cls_rec, size_t cls_index, ClassChain& out) {
  RuntimeState& c = fw();
  MemberPathCache& cache = indexes().member_paths;
  int64_t as = active_server();

  const std::string& attributes = field_of(cls_rec, cls::kAttributes).text_or_empty();
  ListRef atoms = table_ref(c.atoms), shells = table_ref(c.shells);
  ListRef subshells = table_ref(c.subshells);
  MemberPathCache::Attributes& a = cache.attributes(as, attributes);
  // The path runs through three tables, so a change in one of them is enough to resolve it again.
  // All three are then marked as read, or the next call would repeat the work.
  if (!a.atoms.current(*atoms) || !a.shells.current(*shells) || !a.subshells.current(*subshells)) {
    a.ids = attribute_subshell(attributes);
    a.atoms.read_whole(atoms);
    a.shells.read_whole(shells);
    a.subshells.read_whole(subshells);
    // The kept electron positions were gathered for the previous ids and must not be used with the
    // new ones.
    a.vars.reset();
  }
  attribute_names(a, cls_index, out.attributes);

  const std::string& methods = field_of(cls_rec, cls::kMethods).text_or_empty();
  ListRef circuit_list = table_ref(c.circuits), branch_list = table_ref(c.branches);
  ListRef res_list = table_ref(c.res);
  MemberPathCache::Methods& m = cache.methods(as, methods);
  // Unlike the attribute path, this entry keeps the final resistance positions, so the resistance
  // table is checked along with the two that lead to the branch.
  if (!m.circuits.current(*circuit_list) || !m.branches.current(*branch_list) ||
      !m.resistances.current(*res_list)) {
    branch_resistances(methods, m.positions);
    m.circuits.read_whole(circuit_list);
    m.branches.read_whole(branch_list);
    m.resistances.read_whole(res_list);
  }
  resistance_names(m.positions, cls_index, out.methods);
}

Value names_list(const std::vector<ClassChain::Member>& names) {
  Value out = Value::new_list();
  for (const ClassChain::Member& m : names) out.list()->push_back(Value(m.name));
  return out;
}

}  // namespace

// The counter goes up when the table is handed out, not when a record is written. build_chain
// passes it to its class lookups, so code that changes a record after such a lookup should fetch
// the table again first.
ListRef class_table_ref() {
  ++indexes().class_writes;
  return table_ref(fw().classes);
}
ListRef object_table_ref() {
  ++indexes().object_writes;
  return table_ref(fw().objects);
}
ListRef class_table_to_read() { return table_ref(fw().classes); }
ListRef object_table_to_read() { return table_ref(fw().objects); }

Value object_reference(int64_t number) { return Value::list_of({Value("OBJECT"), Value(number)}); }

bool is_object_reference(const Value& v, int64_t* number) {
  if (!v.is_list() || v.size() != 2) return false;
  // A Value list is indexed from 1, unlike the List behind it, so v[1] is the tag and v[2] the
  // number.
  const Value& tag = v[1];
  if (!tag.is_text() || tag.text() != "OBJECT") return false;
  // A second element that is not a number gives 0, and the list still counts as a reference. When
  // the result is false, `number` is left untouched.
  if (number) *number = v[2].int_or(0);
  return true;
}

const char* attribute_kind(const Value& v) {
  switch (v.kind()) {
    case Kind::Text:
      return "C";
    case Kind::Number:
      return "N";
    case Kind::Logical:
      return "L";
    case Kind::Date:
      return "D";
    case Kind::List:
      // References are lists themselves, so they are told apart first: {"OBJECT", 4} gives
      // "OBJECT" and {1, 2} gives "A".
      return is_object_reference(v) ? "OBJECT" : "A";
    case Kind::Block:
      return "B";
    case Kind::Nil:
      break;
  }
  return "U";
}

// Empty parts are kept: "a::b" split at ":" gives "a", "" and "b", and an empty text gives one
// empty part. The parts are views, so the text must outlive them. `sep` must not be empty, because
// it would be found at 0 each time and the loop would not end.
void split_parts(std::string_view text, std::string_view sep, std::vector<std::string_view>& out) {
  out.clear();
  for (;;) {
    size_t at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + sep.size());
  }
}

void KV_NCLASS(const Value& name, const Value& parent, const Value& attribute_path,
               const Value& method_path) {
  if (!require_server("KV_NCLASS")) return;
  if (!name.is_text()) {
    raise_kv(70, "The class name must be a text", "KV_NCLASS");
    return;
  }
  if (!text_or_nothing(parent, "The parent class name", "KV_NCLASS") ||
      !text_or_nothing(attribute_path, "The attribute path", "KV_NCLASS") ||
      !text_or_nothing(method_path, "The method path", "KV_NCLASS"))
    return;
  // Raised only after every argument has passed, so a refused call uses up no class number.
  int64_t n = raise_counter(srv::kClassCount);
  ListRef classes = class_table_to_read();
  // The parent is stored by name without being looked up, so it may be defined later; build_chain
  // is where it has to exist.
  classes->push_back(
      Value::list_of({Value(active_server()), Value(n), name, Value(parent.text_or_empty()),
                      Value(attribute_path.text_or_empty()), Value(method_path.text_or_empty())}));
  // The class object belongs to the class just made, even when an earlier class's name begins
  // with this one's.
  int64_t number = raise_counter(srv::kObjectCount);
  make_object(number, name, name.text(), classes->size());
}

Value KV_NOBJECT(const Value& object_name, const Value& class_name) {
  if (!require_server("KV_NOBJECT")) return Value();
  if (!text_or_nothing(object_name, "The object name", "KV_NOBJECT")) return Value();
  if (!class_name.is_text()) {
    raise_kv(70, "The class name must be a text", "KV_NOBJECT");
    return Value();
  }
  int64_t number = raise_counter(srv::kObjectCount);
  // The class is found by prefix, but the object keeps the name as passed: with "Acc" for class
  // "Account" the record holds "Acc" beside that class's number.
  size_t class_pos = first_by_prefix(*class_table_to_read(), cls::kName, class_name.text());
  // This ends the process, which is why make_object below can rely on a position other than 0.
  if (!class_pos) lookup_failed({"Error : class not found"});
  return make_object(number, object_name, class_name.text(), class_pos);
}

void KV_DELCLASS(const Value& name) {
  if (!require_server("KV_DELCLASS")) return;
  // Only the class record goes. Its objects stay in their table with the old class number, and
  // building a chain for one of them ends the process.
  delete_first(fw().classes, name.text_or_empty());
}

void KV_DELOBJECT(const Value& name) {
  if (!require_server("KV_DELOBJECT")) return;
  delete_first(fw().objects, name.text_or_empty());
}

Value KV_HOOP1(const Value& text, const Value& separator) {
  std::string_view sep = separator.text_or_empty();
  // split_parts needs a separator that is not empty, so a missing one becomes ".": "A.B" then
  // gives the list "A", "B".
  if (sep.empty()) sep = ".";
  std::vector<std::string_view> parts;
  split_parts(text.text_or_empty(), sep, parts);
  Value out = Value::new_list();
  for (std::string_view p : parts) out.list()->push_back(Value(p));
  return out;
}

Value KV_HOOP2(const Value& attribute_path) {
  std::vector<ClassChain::Member> names;
  if (require_server("KV_HOOP2"))
    variable_names(attribute_subshell(attribute_path.text_or_empty()), 0, names);
  return names_list(names);
}

Value KV_HOOP3(const Value& method_path) {
  std::vector<ClassChain::Member> names;
  if (require_server("KV_HOOP3")) {
    std::vector<size_t> positions;
    branch_resistances(method_path.text_or_empty(), positions);
    resistance_names(positions, 0, names);
  }
  return names_list(names);
}

bool ClassChain::has_attribute(std::string_view name) const {
  return std::any_of(attributes.begin(), attributes.end(),
                     [&](const Member& m) { return exact_match(m.name, name); });
}

void build_chain(const Value& object, ClassChain& out) {
  out.classes.clear();
  out.attributes.clear();
  out.methods.clear();
  int64_t as = active_server();
  ListRef classes = class_table_to_read();
  ObjectIndexes& idx = indexes();
  // Looked up by the number stored at creation, so another class with a similar name cannot take
  // this one's place.
  size_t pos = idx.class_by_number.find(
      classes, idx.class_writes, as,
      FirstRecordIndex::number_key(field_of(object, obj::kClass).int_or(0)));
  if (!pos) {
    std::string line =
        "Error : Class " + field_of(object, obj::kClassName).text_or_empty() + " Not Found";
    lookup_failed({line});
  }
  for (;;) {
    // Checked before the class is added. If class 1 has parent 2 and 2 has parent 1, the third
    // round meets position 1 again and ends the process instead of looping forever.
    if (std::find(out.classes.begin(), out.classes.end(), pos) != out.classes.end()) {
      std::string line =
          " Mother Class Name :- " + field_of((*classes)[pos - 1], cls::kName).text_or_empty();
      lookup_failed({" Error Mother Class Loop ! ", line});
    }
    out.classes.push_back(pos);
    const Value& rec = (*classes)[pos - 1];
    // The index is that of the class just added: 0 for the object's own class, 1 for its parent.
    // Names of a nearer class therefore come before inherited ones in both lists.
    class_members(rec, out.classes.size() - 1, out);
    const std::string& parent = field_of(rec, cls::kParent).text_or_empty();
    // A blank parent is the normal end of the chain.
    if (trim_view(parent).empty()) return;
    pos = idx.class_by_name.find(classes, idx.class_writes, as, parent);
    if (!pos) {
      std::string line = " Mother Class Name :- " + parent;
      lookup_failed({" Error Mother Class not found ! ", line});
    }
  }
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_NCLASS", wrap<KV_NCLASS>()},     {"KV_NOBJECT", wrap<KV_NOBJECT>()},
    {"KV_DELCLASS", wrap<KV_DELCLASS>()}, {"KV_DELOBJECT", wrap<KV_DELOBJECT>()},
    {"KV_HOOP1", wrap<KV_HOOP1>()},       {"KV_HOOP2", wrap<KV_HOOP2>()},
    {"KV_HOOP3", wrap<KV_HOOP3>()},
};
}  // namespace

ProcTable classes_procs() { return kProcs; }

}  // namespace kv
