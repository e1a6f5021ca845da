#include "model/marks.h"

#include <optional>

#include "base/procedures.h"
#include "base/text.h"
#include "model/atoms.h"
#include "model/model_state.h"
#include "model/registration.h"
#include "runtime/framework.h"

namespace kv {

namespace {

bool is_variable(const Value& rec) {
  return electron_int(rec, electron::kType) == electron::kVariable;
}

void copy_variables(const SubshellIds& from, const SubshellIds& to) {
  // One unset id on either side makes the call do nothing, before the electron counter is raised.
  if (!to.resolved() || !from.resolved()) return;
  int64_t server = active_server();
  List& vars = var_table();
  // Copies land after `n`, so they are never copied again, also into the same subshell.
  const size_t n = vars.size();
  for (size_t i = 0; i < n; ++i) {
    if (!electron_in(vars[i], from, server) || !is_variable(vars[i])) continue;
    int64_t id = raise_counter(srv::kElectronCount);
    const Value rec = vars[i];  // the append may move the table
    append_electron(electron_int(rec, electron::kServer), to, id, Value(int{electron::kVariable}),
                    field_of(rec, electron::kName), field_of(rec, electron::kValue));
  }
}

// Records keep their positions, so the domain and named lists still name the same electrons.
void move_variables(const SubshellIds& from, const SubshellIds& to) {
  if (!to.resolved() || !from.resolved()) return;
  int64_t server = active_server();
  for (Value& rec : var_table()) {
    if (!electron_in(rec, from, server) || !is_variable(rec)) continue;
    // is_variable found a type in field 6, so the parent id fields 2 to 4 exist and need no
    // resize.
    List& f = *rec.list();
    f[electron::kAtom - 1] = Value(to.atom);
    f[electron::kShell - 1] = Value(to.shell);
    f[electron::kSubshell - 1] = Value(to.subshell);
  }
  ++model_state().var_edits;
}

SubshellIds path(const Value& atom, const Value& shell, const Value& subshell) {
  return resolve_path(atom, shell, subshell, active_server());
}

}  // namespace

void KV_ADDMARK(const Value& mark, const Value& atom, const Value& shell, const Value& subshell) {
  if (!require_server("KV_ADDMARK")) return;
  SubshellIds ids = resolve_path(atom, shell, subshell, active_server(), NameMatch::kExact,
                                 NameMatch::kPrefixTrimmed, NameMatch::kExact);
  if (!ids.resolved()) return;
  if (!mark.is_text()) {
    raise_kv(30, "The mark must be a text", "KV_ADDMARK");
    return;
  }
  std::string prefix = trim(mark.text());
  for (Value& rec : var_table()) {
    if (!electron_in(rec, ids, active_server()) || !is_variable(rec)) continue;
    List& f = *rec.list();
    if (f.size() < electron::kName) f.resize(electron::kName);  // a short record gets a name
    Value& name = f[electron::kName - 1];
    // Marks accumulate: " M_ " on " SUM " gives "M_SUM", and a second call gives "M_M_SUM".
    name = Value(prefix + trim(name.text_or_empty()));
  }
}

void KV_COPYTA(const Value& atom, const Value& shell, const Value& subshell) {
  if (!require_server("KV_COPYTA")) return;
  SubshellIds to = path(atom, shell, subshell);
  // A level never selected raises an error here and leaves `from` empty; a selected name that
  // matches nothing is stopped later, in copy_variables.
  std::optional<SubshellIds> from = resolve_selected("KV_COPYTA", active_server());
  if (from) copy_variables(*from, to);
}

void KV_ACOPYTA(const Value& atom1, const Value& shell1, const Value& subshell1, const Value& atom2,
                const Value& shell2, const Value& subshell2) {
  if (!require_server("KV_ACOPYTA")) return;
  SubshellIds to = path(atom2, shell2, subshell2);
  copy_variables(path(atom1, shell1, subshell1), to);
}

void KV_MOVETA(const Value& atom, const Value& shell, const Value& subshell) {
  if (!require_server("KV_MOVETA")) return;
  SubshellIds to = path(atom, shell, subshell);
  std::optional<SubshellIds> from = resolve_selected("KV_MOVETA", active_server());
  if (from) move_variables(*from, to);
}

void KV_AMOVETA(const Value& atom1, const Value& shell1, const Value& subshell1, const Value& atom2,
                const Value& shell2, const Value& subshell2) {
  if (!require_server("KV_AMOVETA")) return;
  SubshellIds to = path(atom2, shell2, subshell2);
  move_variables(path(atom1, shell1, subshell1), to);
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_ADDMARK", wrap<KV_ADDMARK>()}, {"KV_COPYTA", wrap<KV_COPYTA>()},
    {"KV_ACOPYTA", wrap<KV_ACOPYTA>()}, {"KV_MOVETA", wrap<KV_MOVETA>()},
    {"KV_AMOVETA", wrap<KV_AMOVETA>()},
};
}  // namespace

ProcTable marks_procs() { return kProcs; }

}  // namespace kv
