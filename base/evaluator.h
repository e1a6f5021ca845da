// The expression-text evaluator: runs code texts such as "RPEPPI1()" or "NAME = 'X' .AND. N > 2".
// It reaches only registered procedures and public variables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expr_ast.h"
#include "base/text.h"
#include "base/value.h"
#include "kv/evaluate.h"

namespace kv {

// Parsed texts, so that evaluating the same text again does not parse again. Bounded: emptied
// when it holds kMaxEntries texts or kMaxTextBytes of them. A kept tree stays right when the
// procedures change: a call looks its procedure up again when the registry's generation moves.
class ExprCache {
 public:
  static constexpr size_t kMaxEntries = 4096;
  static constexpr size_t kMaxTextBytes = size_t{1} << 20;
  // The tree of the text, parsing it on first use; null when it is no valid expression (the
  // run-time error has then been raised and `recovery`, when given, holds its answer).
  std::shared_ptr<const Expr> get(std::string_view text, Value* recovery = nullptr);
  // The tree of a text seen before, or null. Valid until the cache is next written (get(),
  // clear()): a caller that runs code meanwhile keeps it through get() instead.
  const Expr* find(std::string_view text) const {
    const std::shared_ptr<const Expr>* e = find_kept(text);
    return e ? e->get() : nullptr;
  }
  // The same as the cache holds it, so that a caller can take a hold on it.
  const std::shared_ptr<const Expr>* find_kept(std::string_view text) const;
  size_t parses() const { return parses_; }
  void clear();
  // Bytes held, for the benchmarks' memory figures.
  size_t memory() const;

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: empty
    std::string text;
    std::shared_ptr<const Expr> expr;
  };
  static uint64_t hash_of(std::string_view text);
  std::vector<Slot> slots_;  // open addressing, at most half full
  size_t used_ = 0, text_bytes_ = 0, parses_ = 0;
};

// Evaluates a parsed tree.
Value evaluate(const Expr& e);
// A tree that is one call without arguments, as most bound code is. evaluate() reads nothing of
// such a tree once its procedure runs, so a caller need not keep it alive through the call.
inline bool is_leaf_call(const Expr& e) { return e.op == ExprOp::kCall && e.kids.empty(); }
// Runs a code block (nothing for a value that is not a block).
Value eval_block(const Value& block);

}  // namespace kv
