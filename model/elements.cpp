#include "model/elements.h"

#include <algorithm>
#include <string>

#include "base/number_text.h"
#include "base/procedures.h"
#include "base/process.h"
#include "model/atoms.h"
#include "model/cursor.h"
#include "model/model_state.h"
#include "model/registration.h"
#include "runtime/framework.h"

namespace kv {

namespace {

// The domain, repaired to a new empty list when a program stored something else in field 4.
ListRef domain_ref() {
  Value& d = sysmem(sm::kDomain);
  if (!d.is_list()) {
    raise_kv(20, "The domain (KV_SYSMEM field 4) holds no list; a new empty one replaces it");
    d = Value::new_list();
  }
  return d.list();
}

int64_t element_cursor() { return sysmem(sm::kElementCursor).int_or(0); }
void set_cursor(int64_t c) { sysmem(sm::kElementCursor) = Value(c); }

// The domain entry at the cursor, or nothing when the cursor is outside the domain.
const Value* entry_at_cursor() {
  ListRef d = domain_ref();
  int64_t c = element_cursor();
  if (c < 1 || static_cast<size_t>(c) > d->size()) return nullptr;
  return &(*d)[static_cast<size_t>(c) - 1];
}

// The record of the current element, or null when there is none.
List* current_record() {
  const Value* e = entry_at_cursor();
  if (!e || !e->is_number()) return nullptr;
  int64_t p = e->int_or(0);
  List& vars = var_table();
  if (p < 1 || static_cast<size_t>(p) > vars.size()) return nullptr;
  Value& rec = vars[static_cast<size_t>(p) - 1];
  return rec.is_list() ? rec.list().get() : nullptr;
}

std::string selected_path_text() {
  return display_text(sysmem(sm::kAtomName)) + "\\" + display_text(sysmem(sm::kShellName)) + "\\" +
         display_text(sysmem(sm::kSubshellName));
}

// Creates an element in the selected subshell; false when nothing was created.
bool create_element(const Value& name, const Value& type, const char* operation) {
  if (!require_server(operation)) return false;
  std::optional<SubshellIds> ids = resolve_selected(operation, active_server());
  if (!ids) return false;
  if (!ids->resolved()) {
    // An electron outside every subshell would be lost at the next load.
    raise_kv(21, "Selected path " + selected_path_text() + " names no subshell of the server",
             operation);
    return false;
  }
  int64_t id = raise_counter(srv::kElectronCount);
  size_t pos = append_electron(active_server(), *ids, id, type, name, Value("NULL"));
  ListRef d = domain_ref();
  d->push_back(Value(pos));
  set_cursor(static_cast<int64_t>(d->size()));
  return true;
}

void move(CursorMove m) {
  int64_t len = static_cast<int64_t>(domain_ref()->size());
  set_cursor(moved_cursor(element_cursor(), len, m));
}

// The open named list, or null after reporting why there is none.
ListRef open_list(const char* operation) {
  const Value& name = sysmem(sm::kOpenList);
  if (!name.is_text()) {
    raise_kv(22, "No named list is open (KV_OEL)", operation);
    return nullptr;
  }
  Value* v = process().publics.find(name.text());
  if (!v || !v->is_list()) {
    raise_kv(23, "Named list " + name.text() + " is not a variable holding a list", operation);
    return nullptr;
  }
  return v->list();
}

Value take(bool from_front) {
  if (domain_ref()->empty()) return Value("");
  move(from_front ? CursorMove::kFirst : CursorMove::kLast);
  Value v = KV_EVALUE();
  KV_DAE();
  return v;
}

}  // namespace

void erase_electrons(std::vector<size_t> positions) {
  List& vars = var_table();
  const size_t n = vars.size();
  std::erase_if(positions, [n](size_t p) { return p < 1 || p > n; });
  if (positions.empty()) return;
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  // Mark and compact in one pass, starting at the first removed record.
  size_t write = positions[0] - 1;
  size_t next = 0;
  for (size_t read = write; read < n; ++read) {
    if (next < positions.size() && positions[next] == read + 1) {
      ++next;
      continue;
    }
    vars[write++] = std::move(vars[read]);
  }
  vars.resize(write);
  ++model_state().var_edits;
  // Keep the domain naming the same electrons: new position = old minus the removed before it.
  Value& d = sysmem(sm::kDomain);
  if (!d.is_list()) return;
  for (Value& entry : *d.list()) {
    if (!entry.is_number()) continue;
    int64_t p = entry.int_or(0);
    if (p < 1 || static_cast<size_t>(p) > n) continue;  // named nothing, still names nothing
    auto it = std::lower_bound(positions.begin(), positions.end(), static_cast<size_t>(p));
    if (it != positions.end() && *it == static_cast<size_t>(p))
      entry = Value(0);
    else
      entry = Value(p - (it - positions.begin()));
  }
}

void KV_CNELE(const Value& name, const Value& type) { create_element(name, type, "KV_CNELE"); }

Value KV_EID() {
  const Value* e = entry_at_cursor();
  return e && e->is_number() ? *e : Value(0);
}

Value KV_ENUM() { return Value(element_cursor()); }

Value KV_ENAME() {
  List* r = current_record();
  return r && r->size() >= electron::kName ? (*r)[electron::kName - 1] : Value("");
}

Value KV_EVALUE() {
  List* r = current_record();
  return r && r->size() >= electron::kValue ? (*r)[electron::kValue - 1] : Value("");
}

void KV_SEVALUE(const Value& value) {
  List* r = current_record();
  if (!r) return;
  if (r->size() < electron::kValue) r->resize(electron::kValue);
  (*r)[electron::kValue - 1] = value;
}

Value KV_AEC() { return Value(domain_ref()->size()); }

void KV_GTFE() { move(CursorMove::kFirst); }
void KV_GTLE() { move(CursorMove::kLast); }
void KV_GTNE() { move(CursorMove::kNext); }
void KV_GTPE() { move(CursorMove::kPrev); }

void KV_DAE() {
  ListRef d = domain_ref();
  int64_t c = element_cursor();
  if (c < 1 || static_cast<size_t>(c) > d->size()) return;
  int64_t p = (*d)[static_cast<size_t>(c) - 1].int_or(0);
  d->erase(d->begin() + (c - 1));
  if (p > 0) erase_electrons({static_cast<size_t>(p)});
  // The element before becomes current; at 1 the one that followed does (none when the
  // domain is now empty, the cursor staying at 1).
  if (c != 1) set_cursor(c - 1);
}

void KV_DAAE() {
  ListRef old = domain_ref();
  if (old->empty()) return;
  // The old list is left as it was: the new empty domain goes in before the records go.
  sysmem(sm::kDomain) = Value::new_list();
  set_cursor(0);
  std::vector<size_t> positions;
  positions.reserve(old->size());
  for (const Value& e : *old) {
    // int_or saturates, so an entry too large for a position cannot overflow the conversion.
    int64_t p = e.int_or(0);
    if (p >= 1) positions.push_back(static_cast<size_t>(p));
  }
  erase_electrons(std::move(positions));
}

void KV_OEL(const Value& name) { sysmem(sm::kOpenList) = name; }
void KV_CEL(const Value&) { sysmem(sm::kOpenList) = Value(0); }

void KV_AETL() {
  ListRef l = open_list("KV_AETL");
  if (l) l->push_back(KV_EID());
}

void KV_DEFL() {
  ListRef l = open_list("KV_DEFL");
  if (!l) return;
  double id = KV_EID().num_or(0);
  std::erase_if(*l, [id](const Value& v) { return v.is_number() && v.num() == id; });
}

void KV_SETDOMAIN(const Value& list) {
  if (!list.is_list()) {
    raise_kv(24, "KV_SETDOMAIN needs a list of positions", "KV_SETDOMAIN");
    return;
  }
  sysmem(sm::kDomain) = list;  // the same list: later changes show in the caller's list
  set_cursor(0);
}

void KV_CLOSEDOMAIN(const Value&) {
  sysmem(sm::kDomain) = Value::new_list();
  set_cursor(0);
}

void KV_PUSH(const Value& value) {
  if (create_element(Value("ANY_NAME"), Value(int{electron::kDataBlock}), "KV_PUSH"))
    KV_SEVALUE(value);
}

Value KV_POP() { return take(false); }

Value KV_FRONT() {
  Value v = take(true);
  KV_LOADSUBSHELL();
  return v;
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_CNELE", wrap<KV_CNELE>()},
    {"KV_EID", wrap<KV_EID>()},
    {"KV_ENUM", wrap<KV_ENUM>()},
    {"KV_ENAME", wrap<KV_ENAME>()},
    {"KV_EVALUE", wrap<KV_EVALUE>()},
    {"KV_SEVALUE", wrap<KV_SEVALUE>()},
    {"KV_AEC", wrap<KV_AEC>()},
    {"KV_GTFE", wrap<KV_GTFE>()},
    {"KV_GTLE", wrap<KV_GTLE>()},
    {"KV_GTNE", wrap<KV_GTNE>()},
    {"KV_GTPE", wrap<KV_GTPE>()},
    {"KV_DAE", wrap<KV_DAE>()},
    {"KV_DAAE", wrap<KV_DAAE>()},
    {"KV_OEL", wrap<KV_OEL>()},
    {"KV_CEL", wrap<KV_CEL>()},
    {"KV_AETL", wrap<KV_AETL>()},
    {"KV_DEFL", wrap<KV_DEFL>()},
    {"KV_SETDOMAIN", wrap<KV_SETDOMAIN>()},
    {"KV_CLOSEDOMAIN", wrap<KV_CLOSEDOMAIN>()},
    {"KV_PUSH", wrap<KV_PUSH>()},
    {"KV_POP", wrap<KV_POP>()},
    {"KV_FRONT", wrap<KV_FRONT>()},
};
}  // namespace

ProcTable elements_procs() { return kProcs; }

}  // namespace kv
