// The expression-text evaluator: runs code texts such as "RPEPPI1()" or "NAME = 'X' .AND. N > 2".
// It reaches only registered procedures and public variables.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/expr_ast.h"
#include "base/text.h"
#include "base/value.h"
#include "kv/evaluate.h"

namespace kv {

// Parsed texts, so that evaluating the same text again does not parse again.
class ExprCache {
 public:
  static constexpr size_t kMaxEntries = 4096;  // emptied when full
  // The tree of the text, parsing it on first use; null when it is no valid expression (the
  // run-time error has then been raised and `recovery`, when given, holds its answer).
  std::shared_ptr<const Expr> get(std::string_view text, Value* recovery = nullptr);
  size_t parses() const { return parses_; }
  void clear() { map_.clear(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::shared_ptr<const Expr>, Hash, std::equal_to<>> map_;
  size_t parses_ = 0;
};

// Evaluates a parsed tree.
Value evaluate(const Expr& e);
// A tree that is one call without arguments, as most bound code is. evaluate() reads nothing of
// such a tree once its procedure runs, so a caller need not keep it alive through the call.
inline bool is_leaf_call(const Expr& e) { return e.op == ExprOp::kCall && e.kids.empty(); }
// Runs a code block (nothing for a value that is not a block).
Value eval_block(const Value& block);

}  // namespace kv
