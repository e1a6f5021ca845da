// The tree that the expression-text parser builds and the evaluator walks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/value.h"

namespace kv {

struct Procedure;

enum class ExprOp : uint8_t {
  kLiteral,  // literal
  kName,     // public variable `name`
  kCall,     // procedure `name` with `kids` as arguments
  kBlock,    // code block {|| kids[0] }, `literal` holds the Block value
  kNot,
  kNeg,
  kAnd,
  kOr,
  kEq,  // = and ==
  kNe,  // != <> #
  kLt,
  kLe,
  kGt,
  kGe,
  kContains,  // a $ b: text a occurs in text b
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
};

struct Expr {
  ExprOp op = ExprOp::kLiteral;
  Value literal;
  std::string name;  // upper case for names and calls
  std::vector<std::unique_ptr<Expr>> kids;
  int depth = 1;  // height of the tree below, bounded so that evaluation cannot overflow
  // Resolved procedure of a call, valid while the registry's generation is `proc_gen`.
  mutable const Procedure* proc = nullptr;
  mutable uint64_t proc_gen = UINT64_MAX;
};

}  // namespace kv
