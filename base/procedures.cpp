/*
 * Gathers built-in procedures into one list, copies them into each new registry, and runs
 * procedures by name on the active stack. A built-in added to the list after a registry was
 * constructed doesn't reach that registry.
 */
#include "base/procedures.h"

#include "base/error.h"
#include "base/process.h"

namespace kv {

namespace {
// Made on first use, so static tables in other files can register in whatever order they are
// initialised.
std::vector<BuiltinProc>& builtins() {
  static std::vector<BuiltinProc> list;
  return list;
}
}  // namespace

BuiltinProcs::BuiltinProcs(std::initializer_list<BuiltinProc> procs) {
  for (const BuiltinProc& p : procs) builtins().push_back(p);
}

const std::vector<BuiltinProc>& BuiltinProcs::all() { return builtins(); }

Procedures::Procedures() {
  for (const BuiltinProc& p : BuiltinProcs::all()) add(p.name, p.fn);
}

void Procedures::add(std::string_view name, ProcFn fn) {
  // Replacements count too, and so do new names: a caller that cached null for this name must look
  // again.
  ++generation_;
  auto it = index_.find(name);
  if (it != index_.end()) {
    it->second->fn = std::move(fn);
    return;
  }
  procs_.push_back(Procedure{upper(name), std::move(fn)});
  Procedure* p = &procs_.back();
  // The key views the string inside the deque element, which push_back never moves.
  index_.emplace(std::string_view(p->name), p);
}

const Procedure* Procedures::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second;
}

ActiveProc::ActiveProc(std::string_view name) { process().stack.push(name); }
ActiveProc::~ActiveProc() { process().stack.pop(); }

void set_line(int line) { process().stack.set_line(line); }

void define_procedure(std::string_view name, ProcFn fn) {
  process().procedures.add(name, std::move(fn));
}

Value call(std::string_view name, Args args) {
  Process& p = process();
  const Procedure* proc = p.procedures.find(name);
  if (!proc) return raise_base(kGenNoFunc, 1001, "Undefined function", upper(name));
  // Checked before the push, so 400 active procedures are allowed and the next call is refused.
  if (p.stack.depth() >= CallStack::kMaxDepth)
    return raise_base(kGenComplexity, 1449, "Procedure calls nested too deeply", proc->name);
  ActiveProc frame(proc->name);
  return proc->fn(args);
}

}  // namespace kv
