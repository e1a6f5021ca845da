/*
 * Runs expression texts by walking their parsed trees. A text goes through the process's ExprCache
 * to a shared tree, evaluate() reserves the tree's height on the call stack, and eval_node then
 * recurses through the operands, with call_expr running registered procedures. Failures raise a
 * run-time error, and the handler's answer takes the place of the failed node's value, so
 * evaluation carries on with it. Stack, public variables, cache and handler all belong to the one
 * Process.
 */
#include "base/evaluator.h"

#include "base/error.h"
#include "base/expr_parser.h"
#include "base/leaf_call.h"
#include "base/process.h"

namespace kv {

// The lookup takes the view as it is, since the map's hash and equality are transparent; a string
// is built only for a new entry. A text that fails to parse is not stored, so each further use
// parses it and raises the error again. The error shows at most the first 200 characters.
std::shared_ptr<const Expr> ExprCache::get(std::string_view text, Value* recovery) {
  auto it = map_.find(text);
  if (it != map_.end()) return it->second;
  ParseResult r = parse_expr(text);
  ++parses_;
  if (!r.expr) {
    std::string shown(text.substr(0, 200));
    Value answer = r.too_complex ? raise_base(kGenComplexity, 1449,
                                              "Expression too complex: " + r.error, shown)
                                 : raise_base(kGenSyntax, 1449, "Syntax error: " + r.error, shown);
    if (recovery) *recovery = std::move(answer);
    return nullptr;
  }
  // Clearing drops only the map's references: a tree that is being evaluated lives on through the
  // shared pointer its caller holds.
  if (map_.size() >= kMaxEntries) map_.clear();
  std::shared_ptr<const Expr> e(std::move(r.expr));
  map_.emplace(std::string(text), e);
  return e;
}

namespace {

Value eval_node(const Expr& e);

Value truth_error(const char* op) {
  return raise_base(kGenArg, 1066, "Argument error: logical expected", op);
}

// Reads a logical operand; `ok` false means the handler's answer is in `out`.
bool logical_of(const Value& v, const char* op, Value& out) {
  if (v.is_logical()) return true;
  out = truth_error(op);
  return false;
}

// NIL may be compared with any value without an error: NIL = NIL is true, and 5 != NIL is true
// because "both NIL" is false and so is want_equal. Two lists or two blocks use their own
// equality; other pairs go to compare(), whose recovery value becomes the result when it fails.
Value equal_values(const Value& a, const Value& b, bool want_equal, const char* op) {
  if (a.is_nil() || b.is_nil()) return Value((a.is_nil() && b.is_nil()) == want_equal);
  if (a.kind() == b.kind() && (a.is_list() || a.is_block())) return Value((a == b) == want_equal);
  Ordering o = compare(a, b, op);
  if (!o.ok) return o.recovery;
  return Value((o.cmp == 0) == want_equal);
}

Value ordered(const Value& a, const Value& b, ExprOp op) {
  static const char* names[] = {"<", "<=", ">", ">="};
  // The index relies on kLt, kLe, kGt and kGe standing together in this order in ExprOp: kGt minus
  // kLt is 2, which picks ">".
  const char* name = names[static_cast<int>(op) - static_cast<int>(ExprOp::kLt)];
  Ordering o = compare(a, b, name);
  if (!o.ok) return o.recovery;
  switch (op) {
    case ExprOp::kLt:
      return Value(o.cmp < 0);
    case ExprOp::kLe:
      return Value(o.cmp <= 0);
    case ExprOp::kGt:
      return Value(o.cmp > 0);
    default:
      return Value(o.cmp >= 0);
  }
}

// Resolves the procedure and checks the call depth before any argument is evaluated, so an
// undefined function or a full stack raises its error without side effects from the arguments.
Value call_expr(const Expr& e) {
  Process& p = process();
  const Procedure* proc = procedure_of(p, e);
  if (!proc) return detail::call_undefined(e);
  if (p.stack.depth() >= CallStack::kMaxDepth) return detail::calls_nested(e);
  if (e.kids.empty()) {  // the common call of bound code, such as RPEPPI1()
    ActiveFrame frame(p.stack, proc->name);
    return proc->fn(Args());
  }
  // Up to eight arguments sit in a local array, which spares the vector's heap allocation.
  constexpr size_t kInline = 8;
  if (e.kids.size() <= kInline) {
    Value args[kInline];
    for (size_t i = 0; i < e.kids.size(); ++i) args[i] = eval_node(*e.kids[i]);
    // The frame is entered after the arguments are done, so calls made inside them run under the
    // caller's frame, not under this procedure's.
    ActiveFrame frame(process().stack, proc->name);
    return proc->fn(Args(args, e.kids.size()));
  }
  std::vector<Value> args;
  args.reserve(e.kids.size());
  for (const auto& k : e.kids) args.push_back(eval_node(*k));
  ActiveFrame frame(process().stack, proc->name);
  return proc->fn(Args(args));
}

Value eval_node(const Expr& e) {
  switch (e.op) {
    // A block yields its value here without running the body; that is left to eval_block.
    case ExprOp::kLiteral:
    case ExprOp::kBlock:
      return e.literal;
    case ExprOp::kName:
      return process().publics.get(e.name);
    case ExprOp::kCall:
      return call_expr(e);
    case ExprOp::kNot: {
      Value v = eval_node(*e.kids[0]);
      Value out;
      if (!logical_of(v, ".NOT.", out)) return out;
      return Value(!v.logical());
    }
    case ExprOp::kNeg:
      return negate(eval_node(*e.kids[0]));
    case ExprOp::kAnd:
    case ExprOp::kOr: {
      const char* name = e.op == ExprOp::kAnd ? ".AND." : ".OR.";
      Value l = eval_node(*e.kids[0]);
      Value out;
      if (!logical_of(l, name, out)) return out;
      // Short-circuit, as conditions such as "X != NIL .AND. X > 1" expect.
      if (e.op == ExprOp::kAnd && !l.logical()) return Value(false);
      if (e.op == ExprOp::kOr && l.logical()) return Value(true);
      Value r = eval_node(*e.kids[1]);
      if (!logical_of(r, name, out)) return out;
      return r;
    }
    case ExprOp::kEq:
      return equal_values(eval_node(*e.kids[0]), eval_node(*e.kids[1]), true, "=");
    case ExprOp::kNe:
      return equal_values(eval_node(*e.kids[0]), eval_node(*e.kids[1]), false, "!=");
    case ExprOp::kLt:
    case ExprOp::kLe:
    case ExprOp::kGt:
    case ExprOp::kGe:
      return ordered(eval_node(*e.kids[0]), eval_node(*e.kids[1]), e.op);
    case ExprOp::kContains: {
      Value a = eval_node(*e.kids[0]);
      Value b = eval_node(*e.kids[1]);
      if (!a.is_text() || !b.is_text()) return raise_base(kGenArg, 1109, "Argument error", "$");
      // The left operand is the one searched for: "BC" $ "ABCD" is true.
      return Value(b.text().find(a.text()) != std::string::npos);
    }
    case ExprOp::kAdd:
      return add(eval_node(*e.kids[0]), eval_node(*e.kids[1]));
    case ExprOp::kSub:
      return subtract(eval_node(*e.kids[0]), eval_node(*e.kids[1]));
    case ExprOp::kMul:
      return multiply(eval_node(*e.kids[0]), eval_node(*e.kids[1]));
    case ExprOp::kDiv:
      return divide(eval_node(*e.kids[0]), eval_node(*e.kids[1]));
    case ExprOp::kMod:
      return modulo(eval_node(*e.kids[0]), eval_node(*e.kids[1]));
  }
  return Value();
}

// Leaves the levels of a tree when its evaluation ends, however it ends.
class EvalLevels {
 public:
  explicit EvalLevels(size_t levels) : levels_(levels) {}
  ~EvalLevels() { process().stack.leave_eval(levels_); }
  EvalLevels(const EvalLevels&) = delete;
  EvalLevels& operator=(const EvalLevels&) = delete;

 private:
  size_t levels_;
};

}  // namespace

namespace detail {
Value eval_too_deep() {
  // Without such a frame the operation stays empty, and the message then ends after the
  // description.
  const Frame* inner = process().stack.at(1);
  return raise_base(kGenComplexity, 1449, "Procedure calls nested too deeply",
                    inner ? std::string(inner->name) : std::string());
}
Value call_undefined(const Expr& e) {
  return raise_base(kGenNoFunc, 1001, "Undefined function", e.name);
}
Value calls_nested(const Expr& e) {
  return raise_base(kGenComplexity, 1449, "Procedure calls nested too deeply", e.name);
}
}  // namespace detail

Value evaluate(const Expr& e) {
  // The parser bounds one tree and the stack bounds the calls; a tree that calls itself
  // through its operators multiplies the two, so the evaluation as a whole is bounded here.
  if (is_leaf_call(e)) return call_leaf(e);
  const size_t levels = static_cast<size_t>(e.depth);
  CallStack& stack = process().stack;
  if (!stack.enter_eval(levels)) return detail::eval_too_deep();
  // The guard is built only after enter_eval succeeded, so it gives back exactly the levels taken,
  // also when a procedure throws.
  EvalLevels guard(levels);
  return eval_node(e);
}

Value evaluate(std::string_view text) {
  Value recovery;
  // The local pointer keeps the tree alive through the run, even if a called procedure evaluates
  // new texts and the full cache is emptied.
  std::shared_ptr<const Expr> e = process().exprs.get(text, &recovery);
  if (!e) return recovery;
  return evaluate(*e);
}

Value eval_block(const Value& block) {
  if (!block.is_block() || !block.block()->expr) return Value();
  return evaluate(*block.block()->expr);
}

}  // namespace kv
