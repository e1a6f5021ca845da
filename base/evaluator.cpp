/*
 * Evaluates expression texts and already parsed trees. A text is looked up in the process's cache
 * and parsed on a miss; the tree is then walked recursively, its operators working on the values
 * of their operands and its calls running procedures under a frame on the process's call stack.
 * Before a walk starts, the tree's depth is reserved on that same stack, and it is given back when
 * the walk ends. An operand or call that fails raises an error, and the handler's answer takes the
 * place of the value.
 */
#include "base/evaluator.h"

#include <cstring>

#include "base/error.h"
#include "base/expr_parser.h"
#include "base/leaf_call.h"
#include "base/process.h"

namespace kv {

uint64_t ExprCache::hash_of(std::string_view text) {
  // Texts are short: eight bytes at a time through a multiply-mix, the tail read as one word
  // ending at the text's end.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
  const char* p = text.data();
  size_t n = text.size();
  auto word = [](const char* at) {
    uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  for (; n >= 8; n -= 8, p += 8) {
    h = (h ^ word(p)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (n > 0) {
    uint64_t w = 0;
    if (text.size() >= 8) {
      // Rereads the last eight bytes of the text and shifts out those already mixed in. For 11
      // bytes n is 3: the word covers bytes 3 to 10, and the shift by 40 bits leaves bytes 8 to 10
      // on a little-endian machine. Shorter texts have no eight bytes to read, so theirs are
      // gathered one by one.
      w = word(p + n - 8) >> (8 * (8 - n));
    } else {
      for (size_t i = 0; i < n; ++i)
        w |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  }
  h ^= h >> 29;
  // The low bit is forced on so that no text hashes to 0, the mark of an empty slot. Slots are
  // picked from the upper 32 bits, which this leaves alone.
  return h | 1;
}

// The pointer returned leads into a slot, so it holds only until get stores another text or the
// cache is cleared; copy the shared pointer to keep the tree longer.
const std::shared_ptr<const Expr>* ExprCache::find_kept(std::string_view text) const {
  if (slots_.empty()) return nullptr;
  const uint64_t h = hash_of(text);
  const size_t mask = slots_.size() - 1;
  // Linear probing, which ends because get keeps at least half the slots empty. The mask needs a
  // slot count that is a power of two: 64 at first, then doubled.
  for (size_t i = (h >> 32) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.hash) return nullptr;
    if (s.hash == h && s.text.size() == text.size() &&
        std::memcmp(s.text.data(), text.data(), text.size()) == 0)
      return &s.expr;
  }
}

void ExprCache::clear() {
  // The slot array keeps its size, so refilling needs no new growth. Trees that someone still
  // holds through a shared pointer live on.
  for (Slot& s : slots_) s = Slot{};
  used_ = 0;
  text_bytes_ = 0;
}

namespace {
// A tree's nodes with what they hold on the heap (long names, the kids' lists); texts held by
// literal values are left out.
size_t tree_bytes(const Expr& e) {
  size_t bytes = sizeof(Expr) + 2 * sizeof(void*);  // the node and its allocation's overhead
  // A capacity up to 15 is taken to be stored inside the string object, already counted by sizeof;
  // a longer one adds its buffer and the terminator.
  if (e.name.capacity() > 15) bytes += e.name.capacity() + 1;
  bytes += e.kids.capacity() * sizeof(e.kids[0]);
  for (const auto& k : e.kids) bytes += tree_bytes(*k);
  return bytes;
}
}  // namespace

size_t ExprCache::memory() const {
  size_t bytes = slots_.capacity() * sizeof(Slot);
  for (const Slot& s : slots_)
    if (s.hash) {
      if (s.text.capacity() > 15) bytes += s.text.capacity() + 1;
      if (s.expr) bytes += tree_bytes(*s.expr);
    }
  return bytes;
}

std::shared_ptr<const Expr> ExprCache::get(std::string_view text, Value* recovery) {
  if (slots_.empty()) slots_.resize(64);
  const uint64_t h = hash_of(text);
  const size_t mask = slots_.size() - 1;
  size_t i = (h >> 32) & mask;
  for (; slots_[i].hash; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.hash == h && s.text == text) return s.expr;
  }
  ParseResult r = parse_expr(text);
  ++parses_;
  // A text that does not parse is not stored, so asking for it again parses it and raises the
  // error again. The error shows at most its first 200 characters.
  if (!r.expr) {
    std::string shown(text.substr(0, 200));
    Value answer = r.too_complex ? raise_base(kGenComplexity, 1449,
                                              "Expression too complex: " + r.error, shown)
                                 : raise_base(kGenSyntax, 1449, "Syntax error: " + r.error, shown);
    if (recovery) *recovery = std::move(answer);
    return nullptr;
  }
  std::shared_ptr<const Expr> e(std::move(r.expr));
  // At either limit everything is dropped at once rather than entry by entry; the new tree is
  // already held by e. Otherwise the table doubles before it gets more than half full: with 64
  // slots, the 33rd entry makes it 128.
  if (used_ + 1 > kMaxEntries || text_bytes_ + text.size() > kMaxTextBytes) {
    clear();
  } else if ((used_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    slots_.clear();
    slots_.resize(old.size() * 2);
    const size_t wider = slots_.size() - 1;
    for (Slot& o : old) {
      if (!o.hash) continue;
      // Kept texts are all different, so moving an entry needs only its stored hash and a free
      // slot, no comparing.
      size_t k = (o.hash >> 32) & wider;
      while (slots_[k].hash) k = (k + 1) & wider;
      slots_[k] = std::move(o);
    }
  }
  // The slot found by the first search may no longer be right after a clear or a growth, so the
  // probe starts afresh with the current mask.
  const size_t now_mask = slots_.size() - 1;
  for (i = (h >> 32) & now_mask; slots_[i].hash; i = (i + 1) & now_mask) continue;
  Slot& s = slots_[i];
  s.hash = h;
  s.text.assign(text);
  s.expr = e;
  ++used_;
  text_bytes_ += text.size();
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

Value equal_values(const Value& a, const Value& b, bool want_equal, const char* op) {
  // NIL can be tested against any kind without an error: NIL = 5 is false and NIL != 5 is true.
  if (a.is_nil() || b.is_nil()) return Value((a.is_nil() && b.is_nil()) == want_equal);
  if (a.kind() == b.kind() && (a.is_list() || a.is_block())) return Value((a == b) == want_equal);
  Ordering o = compare(a, b, op);
  if (!o.ok) return o.recovery;
  return Value((o.cmp == 0) == want_equal);
}

Value ordered(const Value& a, const Value& b, ExprOp op) {
  static const char* names[] = {"<", "<=", ">", ">="};
  // Relies on kLt, kLe, kGt and kGe following each other in ExprOp in the order of the names.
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

Value call_expr(const Expr& e) {
  Process& p = process();
  // The procedure and the stack depth are checked before any argument is evaluated, so a refused
  // call has none of its arguments' side effects.
  const Procedure* proc = procedure_of(p, e);
  if (!proc) return detail::call_undefined(e);
  if (p.stack.depth() >= CallStack::kMaxDepth) return detail::calls_nested(e);
  if (e.kids.empty()) {  // the common call of bound code, such as RPEPPI1()
    ActiveFrame frame(p.stack, proc->name);
    return proc->fn(Args());
  }
  constexpr size_t kInline = 8;
  if (e.kids.size() <= kInline) {
    Value args[kInline];
    for (size_t i = 0; i < e.kids.size(); ++i) args[i] = eval_node(*e.kids[i]);
    // The frame is entered only after the arguments are done, so calls made inside them run under
    // the caller's frame, not this procedure's.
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
      // The right operand is checked only when it is reached: .F. .AND. 5 gives false without an
      // error, while .T. .AND. 5 raises one.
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
      // The left text is sought in the right one: "AB" $ "CABD" is true, and an empty left text is
      // found in any text.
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
  // Does not enter the levels itself: create it only after enter_eval has succeeded with the same
  // number.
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
Value leaf_refused(const Procedure* proc, const Expr& e) {
  CallStack& stack = process().stack;
  // call_leaf is reached without reserving levels in evaluate, so one is taken here and held while
  // the error handler runs.
  if (!stack.enter_eval(1)) return eval_too_deep();
  EvalLevels level(1);
  if (!proc) return call_undefined(e);
  return calls_nested(e);
}
}  // namespace detail

Value evaluate(const Expr& e) {
  // The parser bounds one tree and the stack bounds the calls; a tree that calls itself
  // through its operators multiplies the two, so the evaluation as a whole is bounded here.
  if (is_leaf_call(e)) return call_leaf(e);
  const size_t levels = static_cast<size_t>(e.depth);
  CallStack& stack = process().stack;
  // A refused entry returns before the guard exists, so no levels are given back that were not
  // taken.
  if (!stack.enter_eval(levels)) return detail::eval_too_deep();
  EvalLevels guard(levels);
  return eval_node(e);
}

Value evaluate(std::string_view text) {
  ExprCache& cache = process().exprs;
  if (const std::shared_ptr<const Expr>* seen = cache.find_kept(text)) {
    // A call without arguments reads nothing of its tree once its procedure runs, so it needs
    // no hold on it; any other tree is held should the code empty the cache.
    if (is_leaf_call(**seen)) return call_leaf(**seen);
    std::shared_ptr<const Expr> held = *seen;
    return evaluate(*held);
  }
  Value recovery;
  std::shared_ptr<const Expr> e = cache.get(text, &recovery);
  // The handler's answer to the parse error stands as the value of the text.
  if (!e) return recovery;
  return evaluate(*e);
}

Value eval_block(const Value& block) {
  // Anything but a block, or a block without a tree, gives an empty value and raises nothing.
  if (!block.is_block() || !block.block()->expr) return Value();
  return evaluate(*block.block()->expr);
}

}  // namespace kv
