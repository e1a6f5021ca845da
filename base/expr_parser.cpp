/*
 * Parses an expression text by recursive descent into an Expr tree. Each level of precedence has a
 * method that calls the next tighter one: or, and, not, comparison, sum, product, sign, primary.
 * tok_ holds the one token of lookahead, and each method leaves it on the first token it did not
 * use. Errors unwind as a Fail exception, which parse_expr turns into a ParseResult. Length,
 * recursion and tree height are all bounded.
 */
#include "base/expr_parser.h"

#include <algorithm>

#include "base/expr_lexer.h"
#include "base/text.h"

namespace kv {

namespace {

// Thrown by fail() and caught in parse_expr; too_complex separates an exceeded limit from a syntax
// error, and the cache picks the error code by it.
struct Fail {
  std::string what;
  bool too_complex = false;
};

class Parser {
 public:
  // Reads the first token at once, so construction itself can throw Fail and has to happen inside
  // the try block.
  explicit Parser(std::string_view src) : src_(src), lex_(src) { advance(); }

  std::unique_ptr<Expr> parse_all() {
    auto e = parse_or();
    // Anything left over is an error: "1 2" parses the 1 and then fails on "2".
    if (tok_.kind != Tok::kEnd) fail("unexpected '" + std::string(tok_.text) + "'");
    return e;
  }

 private:
  [[noreturn]] void fail(std::string what, bool complex = false) {
    throw Fail{std::move(what), complex};
  }

  void advance() {
    tok_ = lex_.next();
    if (tok_.kind == Tok::kError) fail(tok_.error);
  }

  // Bounds the parser's own recursion, which tree height alone does not: parentheses recurse but
  // add no node. The reverse holds for "1+1+1", which grows the tree in a loop, so set_depth
  // checks that side. A throw skips leave(), which does no harm because the parser is then
  // discarded.
  void enter() {
    if (++nesting_ > kMaxExprDepth) fail("expression nested too deeply", true);
  }
  void leave() { --nesting_; }

  // The height is one more than that of the taller operand: 2*3 has 2, and 1+2*3 has 3. It is read
  // before the operand is moved into the node. evaluate() later reserves this many levels.
  std::unique_ptr<Expr> make(ExprOp op, std::unique_ptr<Expr> a,
                             std::unique_ptr<Expr> b = nullptr) {
    auto e = std::make_unique<Expr>();
    e->op = op;
    int d = depth_of(a.get());
    e->kids.push_back(std::move(a));
    if (b) {
      d = std::max(d, depth_of(b.get()));
      e->kids.push_back(std::move(b));
    }
    set_depth(e.get(), d + 1);
    return e;
  }

  static int depth_of(const Expr* e) { return e->depth; }
  void set_depth(Expr* e, int d) {
    if (d > kMaxExprDepth) fail("expression nested too deeply", true);
    e->depth = d;
  }

  bool is_or() {
    if (tok_.kind == Tok::kOr) return true;
    if (tok_.kind == Tok::kBar) {
      // A copy of the lexer looks ahead without moving the real one. For "A || B" the current
      // token is the first bar and the probe finds the second.
      Lexer probe = lex_;
      if (probe.next().kind == Tok::kBar) {
        advance();  // first bar; the caller's advance() takes the second
        return true;
      }
      fail("unexpected '|'");
    }
    return false;
  }

  std::unique_ptr<Expr> parse_or() {
    auto l = parse_and();
    while (is_or()) {
      advance();
      // The tree so far becomes the left operand, so a chain groups from the left: A or B or C is
      // (A or B) or C.
      l = make(ExprOp::kOr, std::move(l), parse_and());
    }
    return l;
  }

  std::unique_ptr<Expr> parse_and() {
    auto l = parse_not();
    while (tok_.kind == Tok::kAnd) {
      advance();
      l = make(ExprOp::kAnd, std::move(l), parse_not());
    }
    return l;
  }

  std::unique_ptr<Expr> parse_not() {
    if (tok_.kind == Tok::kNot) {
      advance();
      enter();
      // Calling itself allows repeated negation. The operand reaches down to a whole comparison,
      // so NOT A = B means NOT (A = B).
      auto e = make(ExprOp::kNot, parse_not());
      leave();
      return e;
    }
    return parse_cmp();
  }

  std::unique_ptr<Expr> parse_cmp() {
    auto l = parse_sum();
    ExprOp op;
    switch (tok_.kind) {
      case Tok::kEq:
        op = ExprOp::kEq;
        break;
      case Tok::kNe:
        op = ExprOp::kNe;
        break;
      case Tok::kLt:
        op = ExprOp::kLt;
        break;
      case Tok::kLe:
        op = ExprOp::kLe;
        break;
      case Tok::kGt:
        op = ExprOp::kGt;
        break;
      case Tok::kGe:
        op = ExprOp::kGe;
        break;
      case Tok::kDollar:
        op = ExprOp::kContains;
        break;
      default:
        return l;
    }
    advance();
    // There is no loop, so comparisons do not chain: in "1 < 2 < 3" the second "<" is left over
    // and parse_all rejects it.
    return make(op, std::move(l), parse_sum());
  }

  std::unique_ptr<Expr> parse_sum() {
    auto l = parse_prod();
    while (tok_.kind == Tok::kPlus || tok_.kind == Tok::kMinus) {
      ExprOp op = tok_.kind == Tok::kPlus ? ExprOp::kAdd : ExprOp::kSub;
      advance();
      // Grouping from the left matters for subtraction: 10 - 3 - 2 becomes (10 - 3) - 2, which is
      // 5.
      l = make(op, std::move(l), parse_prod());
    }
    return l;
  }

  std::unique_ptr<Expr> parse_prod() {
    auto l = parse_unary();
    while (tok_.kind == Tok::kStar || tok_.kind == Tok::kSlash || tok_.kind == Tok::kPercent) {
      ExprOp op = tok_.kind == Tok::kStar    ? ExprOp::kMul
                  : tok_.kind == Tok::kSlash ? ExprOp::kDiv
                                             : ExprOp::kMod;
      advance();
      l = make(op, std::move(l), parse_unary());
    }
    return l;
  }

  std::unique_ptr<Expr> parse_unary() {
    if (tok_.kind == Tok::kMinus || tok_.kind == Tok::kPlus) {
      bool neg = tok_.kind == Tok::kMinus;
      advance();
      enter();
      auto operand = parse_unary();
      leave();
      // A plus sign leaves no node. A minus becomes a kNeg node over its operand, so -2 is the
      // negation of the literal 2, and it binds tighter than a product.
      return neg ? make(ExprOp::kNeg, std::move(operand)) : std::move(operand);
    }
    return parse_primary();
  }

  // The caller builds the value from tok_ before this runs; advance() then replaces the token.
  std::unique_ptr<Expr> literal(Value v) {
    auto e = std::make_unique<Expr>();
    e->op = ExprOp::kLiteral;
    e->literal = std::move(v);
    advance();
    return e;
  }

  std::unique_ptr<Expr> parse_primary() {
    switch (tok_.kind) {
      case Tok::kNumber:
        return literal(Value(tok_.number));
      case Tok::kText:
        return literal(Value(tok_.text));
      case Tok::kTrue:
        return literal(Value(true));
      case Tok::kFalse:
        return literal(Value(false));
      case Tok::kNil:
        return literal(Value());
      case Tok::kName:
        return parse_name();
      case Tok::kLParen: {
        advance();
        enter();
        auto e = parse_or();
        leave();
        expect(Tok::kRParen, "')'");
        return e;
      }
      case Tok::kLBrace:
        return parse_block();
      case Tok::kEnd:
        fail("unexpected end of text");
      default:
        fail("unexpected '" + std::string(tok_.text) + "'");
    }
  }

  void expect(Tok k, const char* what) {
    if (tok_.kind != k) fail(std::string("expected ") + what);
    advance();
  }

  // A name followed by "(" is a call, otherwise a public variable. The height counts the tallest
  // argument: F() has 1 and no kids, which makes it a leaf call, while F(1, 2+3) has 3. After a
  // comma another argument must follow, so "F(1,)" fails on the ")".
  std::unique_ptr<Expr> parse_name() {
    auto e = std::make_unique<Expr>();
    e->name = upper(tok_.text);
    advance();
    if (tok_.kind != Tok::kLParen) {
      e->op = ExprOp::kName;
      return e;
    }
    e->op = ExprOp::kCall;
    advance();
    enter();
    int d = 0;
    if (tok_.kind != Tok::kRParen) {
      for (;;) {
        auto a = parse_or();
        d = std::max(d, depth_of(a.get()));
        e->kids.push_back(std::move(a));
        if (tok_.kind != Tok::kComma) break;
        advance();
      }
    }
    leave();
    expect(Tok::kRParen, "')'");
    set_depth(e.get(), d + 1);
    return e;
  }

  // {|| body }: the body becomes a tree of its own, held by the block value.
  std::unique_ptr<Expr> parse_block() {
    // Token texts point into src_, so the difference of the pointers is the offset of "{".
    size_t start = static_cast<size_t>(tok_.text.data() - src_.data());
    advance();
    if (tok_.kind != Tok::kBar) fail("expected '||' after '{'");
    advance();
    if (tok_.kind != Tok::kBar) fail("code blocks take no parameters");
    advance();
    enter();
    auto body = parse_or();
    leave();
    if (tok_.kind != Tok::kRBrace) fail("expected '}'");
    // The end is taken while "}" is still the current token, and the 1 includes it: in "{|| N }"
    // the brace is at offset 6, so the stored text has 7 characters.
    size_t end = static_cast<size_t>(tok_.text.data() - src_.data()) + 1;
    int d = depth_of(body.get());
    auto block = std::make_shared<Block>();
    block->text = std::string(src_.substr(start, end - start));
    block->expr = std::shared_ptr<const Expr>(std::move(body));
    advance();
    auto e = std::make_unique<Expr>();
    e->op = ExprOp::kBlock;
    e->literal = Value(BlockRef(std::move(block)));
    // The body's height counts although evaluating the literal does not enter it, which keeps
    // blocks nested in blocks within the limit.
    set_depth(e.get(), d + 1);
    return e;
  }

  std::string_view src_;
  Lexer lex_;
  Token tok_;
  int nesting_ = 0;
};

}  // namespace

ParseResult parse_expr(std::string_view text) {
  ParseResult r;
  // An overlong text is turned away before any of it is read, and counts as too complex, not as a
  // syntax error.
  if (text.size() > kMaxExprLength) {
    r.error = "expression text longer than " + std::to_string(kMaxExprLength) + " characters";
    r.too_complex = true;
    return r;
  }
  try {
    Parser p(text);
    r.expr = p.parse_all();
  } catch (const Fail& f) {
    // r.expr is still null here, which is how callers recognise a failure. Other exceptions, such
    // as running out of memory, pass through.
    r.error = f.what;
    r.too_complex = f.too_complex;
  }
  return r;
}

}  // namespace kv
