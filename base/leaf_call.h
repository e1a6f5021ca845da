// The call of a tree that is one call without arguments (is_leaf_call), inline for the callers
// that fire bound code again and again (the call by address, the firing loop). The same steps
// as evaluate() takes for such a tree; the rare failures are out of line.
#pragma once

#include "base/evaluator.h"
#include "base/process.h"

namespace kv {

namespace detail {
// The run-time errors of a leaf call: the evaluation too deep, the procedure unknown, the
// calls nested too deeply.
Value leaf_too_deep();
Value leaf_undefined(const Expr& e);
Value leaf_nested(const Expr& e);
}  // namespace detail

// Nothing of `e` is read once its procedure runs.
inline Value call_leaf(const Expr& e) {
  Process& p = process();
  CallStack& stack = p.stack;
  if (e.proc_gen != p.procedures.generation()) {
    e.proc = p.procedures.find(e.name);
    e.proc_gen = p.procedures.generation();
  }
  if (!stack.enter_eval(1)) return detail::leaf_too_deep();
  struct Level {
    ~Level() { process().stack.leave_eval(1); }
  } level;
  if (!e.proc) return detail::leaf_undefined(e);
  if (stack.depth() >= CallStack::kMaxDepth) return detail::leaf_nested(e);
  const Procedure* proc = e.proc;
  stack.push(proc->name);
  struct Frame {
    ~Frame() { process().stack.pop(); }
  } frame;
  return proc->fn(Args());
}

}  // namespace kv
