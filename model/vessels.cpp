/*
 * Stores vessels and the atom names placed in them as rows per server, and opens a vessel by
 * collecting its atom names into a list in system memory beside a cursor. New atom names join the
 * vessel the server's counter stands at, which need not be the open one. The open list is a
 * snapshot for the cursor operations, and KV_SAA hands the current name to the atom selection.
 */
#include "model/vessels.h"

#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "model/atoms.h"
#include "model/cursor.h"
#include "model/reactions.h"
#include "model/registration.h"
#include "runtime/framework.h"
#include "runtime/state_cache.h"

namespace kv {

namespace {

List& vessel_table() { return fw_table(runtime_state().vessels); }
List& vsatom_table() { return fw_table(runtime_state().vsatoms); }

void move(CursorMove m) { move_sysmem_cursor(sm::kVesselCursor, sm::kVesselAtoms, m); }

}  // namespace

void KV_NEWVESSEL(const Value& name) {
  // A flag of 4 or more turns the operation off. Otherwise the second flag decides: 1 creates a
  // vessel, 2 adds the name as a vessel item to the latest reaction, and other values do nothing.
  if (kv_flag() >= 4) return;
  int64_t flag2 = kv_flag2();
  if (flag2 == 1) {
    if (!require_server("KV_NEWVESSEL")) return;
    int64_t id = raise_counter(srv::kVesselCount);
    vessel_table().push_back(Value::list_of({Value(active_server()), Value(id), name}));
    trace_screen(" Creating New VESSEL...", {{" VESSEL NAME                : ", name},
                                             {" VESSEL ID                  : ", Value(id)}});
  } else if (flag2 == 2) {
    KV_NEWRITEM(name, Value(int{ritem::kVessel}));
  }
}

void add_vessel_atom(const Value& name) {
  if (!require_server("KV_NEWATOM")) return;
  // The counter is read without raising it, so it still holds the id of the vessel created last.
  int64_t id = server_field(srv::kVesselCount).int_or(0);
  vsatom_table().push_back(Value::list_of({Value(active_server()), Value(id), name}));
  trace_screen(" Adding New ATOM TO VESSEL...", {{" ATOM NAME                  : ", name},
                                                 {" VESSEL ID                  : ", Value(id)}});
}

void KV_OVESSEL(const Value& name) {
  const List& vessels = vessel_table();
  if (vessels.empty()) return;
  Value names = Value::new_list();
  int64_t server = active_server();
  int64_t found = 0;
  // The last matching row wins. If none matches, the open list becomes empty, while an empty
  // vessel table returned earlier and left it alone.
  for (const Value& rec : vessels)
    if (field_of(rec, vessel::kServer).int_or(0) == server &&
        name_matches(field_of(rec, vessel::kName), name, NameMatch::kPrefixTrimmed))
      found = field_of(rec, vessel::kId).int_or(0);
  if (found > 0)
    for (const Value& rec : vsatom_table())
      if (field_of(rec, vsatom::kServer).int_or(0) == server &&
          field_of(rec, vsatom::kVessel).int_or(0) == found)
        names.list()->push_back(field_of(rec, vsatom::kAtomName));
  sysmem(sm::kVesselCursor) = Value(names.size() > 0 ? 1 : 0);
  sysmem(sm::kVesselAtoms) = names;
}

void KV_CVESSEL() {
  sysmem(sm::kVesselAtoms) = Value::new_list();
  sysmem(sm::kVesselCursor) = Value(0);
}

void KV_GTFAA() { move(CursorMove::kFirst); }
void KV_GTLAA() { move(CursorMove::kLast); }
void KV_GTNAA() { move(CursorMove::kNext); }
void KV_GTPAA() { move(CursorMove::kPrev); }

Value KV_ANAME() { return sysmem_entry_at_cursor(sm::kVesselCursor, sm::kVesselAtoms); }

Value KV_AACOUNT() {
  const Value& l = sysmem(sm::kVesselAtoms);
  return Value(l.is_list() ? l.size() : 0);
}

void KV_SAA() {
  int64_t pos = sysmem(sm::kVesselCursor).int_or(0);
  const Value& l = sysmem(sm::kVesselAtoms);
  // List entries count from 1, so a cursor of 0, as KV_CVESSEL leaves it, selects nothing, and
  // neither does one past the end.
  if (pos < 1 || !l.is_list() || static_cast<size_t>(pos) > l.size()) return;
  const Value& name = l[static_cast<size_t>(pos)];
  // A text name loses its surrounding blanks before the selection; any other value is passed on as
  // it is.
  KV_SELECT(Value(1), name.is_text() ? Value(trim(name.text())) : name);
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_NEWVESSEL", wrap<KV_NEWVESSEL>()}, {"KV_OVESSEL", wrap<KV_OVESSEL>()},
    {"KV_CVESSEL", wrap<KV_CVESSEL>()},     {"KV_GTFAA", wrap<KV_GTFAA>()},
    {"KV_GTLAA", wrap<KV_GTLAA>()},         {"KV_GTNAA", wrap<KV_GTNAA>()},
    {"KV_GTPAA", wrap<KV_GTPAA>()},         {"KV_ANAME", wrap<KV_ANAME>()},
    {"KV_AACOUNT", wrap<KV_AACOUNT>()},     {"KV_SAA", wrap<KV_SAA>()},
};
}  // namespace

ProcTable vessels_procs() { return kProcs; }

}  // namespace kv
