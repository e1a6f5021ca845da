/*
 * Keeps reactions and their items as rows of two tables and turns one reaction at a time into four
 * name lists in system memory. KV_NEWREACTION and KV_NEWRITEM append rows for the active server,
 * and the server's reaction counter links an item to its reaction. KV_AR filters the rows into the
 * lists and sets their cursors. The count, name and move operations work on those lists alone, so
 * an item added later shows up only after another KV_AR.
 */
#include "model/reactions.h"

#include "base/procedures.h"
#include "base/process.h"
#include "model/atoms.h"
#include "model/cursor.h"
#include "model/registration.h"
#include "runtime/framework.h"
#include "runtime/state_cache.h"

namespace kv {

namespace {

List& reaction_table() { return fw_table(runtime_state().reactions); }
List& ritem_table() { return fw_table(runtime_state().ritems); }

// Kind k (item type k) keeps its names in field list_field(k) and its cursor in
// cursor_field(k).
constexpr int list_field(int type) { return sm::kRVessels + type - 1; }
// Kinds 1 to 4 map to consecutive fields, so kind 3 has its cursor in kRVesselCursor + 2. The four
// list fields and the four cursor fields must therefore each stay contiguous and in item type
// order.
constexpr int cursor_field(int type) { return sm::kRVesselCursor + type - 1; }

template <int Type>
Value count() {
  // A field that holds something other than a list counts as 0.
  const Value& l = sysmem(list_field(Type));
  return Value(l.is_list() ? l.size() : 0);
}
template <int Type>
Value name_at_cursor() {
  return sysmem_entry_at_cursor(cursor_field(Type), list_field(Type));
}
template <int Type, CursorMove M>
void move() {
  move_sysmem_cursor(cursor_field(Type), list_field(Type), M);
}

// Replaces the four lists and their cursors together, so that no kind keeps names from an earlier
// reaction. lists[0] belongs to item type 1. A cursor starts at 1, on the first name, or at 0 when
// its list is empty.
void set_lists(const Value (&lists)[4]) {
  for (int type = ritem::kVessel; type <= ritem::kSubshell; ++type) {
    const Value& l = lists[type - 1];
    sysmem(list_field(type)) = l;
    sysmem(cursor_field(type)) = Value(l.size() > 0 ? 1 : 0);
  }
}

}  // namespace

void KV_NEWREACTION(const Value& name) {
  if (!require_server("KV_NEWREACTION")) return;
  // Raising the counter also makes this the latest reaction, the one KV_NEWRITEM adds to.
  int64_t id = raise_counter(srv::kReactionCount);
  reaction_table().push_back(Value::list_of({Value(active_server()), Value(id), name}));
  trace_screen(" Creating New REACTION...", {{" REACTION NAME             : ", name},
                                             {" REACTION ID               : ", Value(id)}});
}

void KV_NEWRITEM(const Value& name, const Value& type) {
  if (!require_server("KV_NEWRITEM")) return;
  // The counter is read, not raised, so the item joins the reaction created last on this server,
  // whichever one is activated. With a counter of 0 the item is stored under id 0, which KV_AR
  // does not pick up because it needs an id above 0.
  int64_t id = server_field(srv::kReactionCount).int_or(0);
  ritem_table().push_back(Value::list_of({Value(active_server()), Value(id), type, name}));
  trace_screen(" Adding Item to REACTION...", {{" ITEM TYPE           : ", type},
                                               {" ITEM NAME           : ", name},
                                               {" REACTION ID         : ", Value(id)}});
}

void KV_AR(const Value& name) {
  const List& reactions = reaction_table();
  // With no reactions at all the lists stay as they were, whereas a name that matches none of the
  // existing rows empties them.
  if (reactions.empty()) return;
  Value lists[4] = {Value::new_list(), Value::new_list(), Value::new_list(), Value::new_list()};
  int64_t server = active_server();
  int64_t found = 0;
  // The walk does not stop at a match, so among several matching names the last row wins.
  for (const Value& rec : reactions)
    if (field_of(rec, reaction::kServer).int_or(0) == server &&
        name_matches(field_of(rec, reaction::kName), name, NameMatch::kPrefixTrimmed))
      found = field_of(rec, reaction::kId).int_or(0);
  if (found > 0) {
    for (const Value& rec : ritem_table()) {
      if (field_of(rec, ritem::kServer).int_or(0) != server ||
          field_of(rec, ritem::kReaction).int_or(0) != found)
        continue;
      const Value& type = field_of(rec, ritem::kType);
      if (!type.is_number()) continue;
      // Compared as a double, so type 2 goes to lists[1] while 2.5 or 7 equals no kind and is left
      // out.
      double t = type.num();
      for (int kind = ritem::kVessel; kind <= ritem::kSubshell; ++kind)
        if (t == kind) lists[kind - 1].list()->push_back(field_of(rec, ritem::kName));
    }
  }
  set_lists(lists);
}

// Four fresh empty lists also bring the cursors to 0; the reaction and item tables are not
// touched.
void KV_UNAR() {
  Value lists[4] = {Value::new_list(), Value::new_list(), Value::new_list(), Value::new_list()};
  set_lists(lists);
}

// Each operation below fixes its kind, and a move its direction too, as template arguments:
// KV_RGTNA, for example, steps the cursor in kRVesselCursor + 1 over the atom names.
Value KV_GRVC() { return count<ritem::kVessel>(); }
Value KV_GRVN() { return name_at_cursor<ritem::kVessel>(); }
void KV_RGTFV() { move<ritem::kVessel, CursorMove::kFirst>(); }
void KV_RGTLV() { move<ritem::kVessel, CursorMove::kLast>(); }
void KV_RGTNV() { move<ritem::kVessel, CursorMove::kNext>(); }
void KV_RGTPV() { move<ritem::kVessel, CursorMove::kPrev>(); }
Value KV_GRAC() { return count<ritem::kAtom>(); }
Value KV_GRAN() { return name_at_cursor<ritem::kAtom>(); }
void KV_RGTFA() { move<ritem::kAtom, CursorMove::kFirst>(); }
void KV_RGTLA() { move<ritem::kAtom, CursorMove::kLast>(); }
void KV_RGTNA() { move<ritem::kAtom, CursorMove::kNext>(); }
void KV_RGTPA() { move<ritem::kAtom, CursorMove::kPrev>(); }
Value KV_GRSC() { return count<ritem::kShell>(); }
Value KV_GRSN() { return name_at_cursor<ritem::kShell>(); }
void KV_RGTFS() { move<ritem::kShell, CursorMove::kFirst>(); }
void KV_RGTLS() { move<ritem::kShell, CursorMove::kLast>(); }
void KV_RGTNS() { move<ritem::kShell, CursorMove::kNext>(); }
void KV_RGTPS() { move<ritem::kShell, CursorMove::kPrev>(); }
Value KV_GRSSC() { return count<ritem::kSubshell>(); }
Value KV_GRSSN() { return name_at_cursor<ritem::kSubshell>(); }
void KV_RGTFSS() { move<ritem::kSubshell, CursorMove::kFirst>(); }
void KV_RGTLSS() { move<ritem::kSubshell, CursorMove::kLast>(); }
void KV_RGTNSS() { move<ritem::kSubshell, CursorMove::kNext>(); }
void KV_RGTPSS() { move<ritem::kSubshell, CursorMove::kPrev>(); }

namespace {
// Name and function are paired by hand, so a new operation needs its own row here to be part of
// the table that register_model adds.
const BuiltinProc kProcs[] = {
    {"KV_NEWREACTION", wrap<KV_NEWREACTION>()},
    {"KV_NEWRITEM", wrap<KV_NEWRITEM>()},
    {"KV_AR", wrap<KV_AR>()},
    {"KV_UNAR", wrap<KV_UNAR>()},
    {"KV_GRVC", wrap<KV_GRVC>()},
    {"KV_GRVN", wrap<KV_GRVN>()},
    {"KV_RGTFV", wrap<KV_RGTFV>()},
    {"KV_RGTLV", wrap<KV_RGTLV>()},
    {"KV_RGTNV", wrap<KV_RGTNV>()},
    {"KV_RGTPV", wrap<KV_RGTPV>()},
    {"KV_GRAC", wrap<KV_GRAC>()},
    {"KV_GRAN", wrap<KV_GRAN>()},
    {"KV_RGTFA", wrap<KV_RGTFA>()},
    {"KV_RGTLA", wrap<KV_RGTLA>()},
    {"KV_RGTNA", wrap<KV_RGTNA>()},
    {"KV_RGTPA", wrap<KV_RGTPA>()},
    {"KV_GRSC", wrap<KV_GRSC>()},
    {"KV_GRSN", wrap<KV_GRSN>()},
    {"KV_RGTFS", wrap<KV_RGTFS>()},
    {"KV_RGTLS", wrap<KV_RGTLS>()},
    {"KV_RGTNS", wrap<KV_RGTNS>()},
    {"KV_RGTPS", wrap<KV_RGTPS>()},
    {"KV_GRSSC", wrap<KV_GRSSC>()},
    {"KV_GRSSN", wrap<KV_GRSSN>()},
    {"KV_RGTFSS", wrap<KV_RGTFSS>()},
    {"KV_RGTLSS", wrap<KV_RGTLSS>()},
    {"KV_RGTNSS", wrap<KV_RGTNSS>()},
    {"KV_RGTPSS", wrap<KV_RGTPSS>()},
};
}  // namespace

ProcTable reactions_procs() { return kProcs; }

}  // namespace kv
