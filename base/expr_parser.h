// Parses an expression text into a tree. Grammar, loosest first:
//   or   := and { (.OR. | OR | "||") and }
//   and  := not { (.AND. | AND | "&&") not }
//   not  := (.NOT. | NOT | "!") not | cmp
//   cmp  := sum [ ("=" | "==" | "!=" | "<>" | "#" | "<" | "<=" | ">" | ">=" | "$") sum ]
//   sum  := prod { ("+" | "-") prod }
//   prod := unary { ("*" | "/" | "%") unary }
//   unary:= "-" unary | "+" unary | primary
//   primary := number | text | .T. | .F. | NIL | name [ "(" [ or { "," or } ] ")" ]
//            | "(" or ")" | "{" "||" or "}"
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/expr_ast.h"

namespace kv {

// Longest text and deepest nesting the parser accepts; beyond them the text is refused with
// a run-time error, so that no input can exhaust the stack.
inline constexpr size_t kMaxExprLength = 65536;
inline constexpr int kMaxExprDepth = 200;

struct ParseResult {
  std::unique_ptr<Expr> expr;  // null on failure
  std::string error;           // what was wrong, when expr is null
  bool too_complex = false;    // the failure was the length or depth limit
};

ParseResult parse_expr(std::string_view text);

}  // namespace kv
