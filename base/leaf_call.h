// The call of a tree that is one call without arguments (is_leaf_call), inline for the callers
// that fire bound code again and again (the call by address, the firing loop). The same steps
// as evaluate() takes for such a tree; the rare failures are out of line.
#pragma once

#include "base/evaluator.h"
#include "base/process.h"

namespace kv {

namespace detail {
// The run-time errors of a call: the evaluation too deep, the procedure unknown, the calls
// nested too deeply.
Value eval_too_deep();
Value call_undefined(const Expr& e);
Value calls_nested(const Expr& e);
// The error of a call that enter_leaf() refused or that names no procedure, in the order the
// checks of a call are made.
Value leaf_refused(const Procedure* proc, const Expr& e);
}  // namespace detail

// The procedure a call names, looked up again only when the registry has changed.
inline const Procedure* procedure_of(Process& p, const Expr& e) {
  if (e.proc_gen != p.procedures.generation()) {
    e.proc = p.procedures.find(e.name);
    e.proc_gen = p.procedures.generation();
  }
  return e.proc;
}

// A called procedure on the stack of active procedures for the guard's lifetime.
class ActiveFrame {
 public:
  ActiveFrame(CallStack& stack, std::string_view name) { stack.push(name); }
  ~ActiveFrame() { process().stack.pop(); }
  ActiveFrame(const ActiveFrame&) = delete;
  ActiveFrame& operator=(const ActiveFrame&) = delete;
};

// The call of `e` to `proc`, the procedure it names now: `e` is read only for an error, and
// nothing of it once the procedure runs.
inline Value call_leaf_to(Process& p, const Procedure* proc, const Expr& e) {
  if (!proc || !p.stack.enter_leaf(proc->name)) [[unlikely]]
    return detail::leaf_refused(proc, e);
  // The procedure may have put another process state in place: the one current then is left.
  struct Leave {
    ~Leave() { process().stack.leave_leaf(); }
  } leave;
  return proc->fn(Args());
}

inline Value call_leaf(const Expr& e) {
  Process& p = process();
  return call_leaf_to(p, procedure_of(p, e), e);
}

}  // namespace kv
