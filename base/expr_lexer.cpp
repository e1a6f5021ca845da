/*
 * Cuts an expression text into tokens, one for each call of next(), which skips blanks and then
 * chooses by the first character: number, quoted text, dotted word, name or operator. Token texts
 * are views into the source, so the source must outlive them. A failure comes back as a kError
 * token with a message, and the end of the text as kEnd, however often it is asked for.
 */
#include "base/expr_lexer.h"

#include <cctype>
#include <charconv>

#include "base/text.h"

namespace kv {

namespace {
// The cast matters because std::isalpha is undefined for negative values, which a plain char above
// 127 can have.
bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

Token Lexer::next() {
  while (pos_ < src_.size() &&
         (src_[pos_] == ' ' || src_[pos_] == '\t' || src_[pos_] == '\r' || src_[pos_] == '\n'))
    ++pos_;
  Token t;
  if (pos_ >= src_.size()) return t;
  size_t start = pos_;
  char c = src_[pos_];
  auto one = [&](Tok k, size_t len = 1) {
    t.kind = k;
    t.text = src_.substr(start, len);
    pos_ = start + len;
    return t;
  };
  // Past the end this gives a zero character, so the lookahead tests below need no bounds check of
  // their own.
  auto peek = [&](size_t off) { return pos_ + off < src_.size() ? src_[pos_ + off] : '\0'; };

  if (is_digit(c) || (c == '.' && is_digit(peek(1)))) {
    size_t i = pos_;
    while (i < src_.size() && is_digit(src_[i])) ++i;
    int dec = 0;
    // The dot belongs to the number only if a digit follows. In "5.AND." the number is therefore
    // 5, and ".AND." is left for the next call. The count of decimals is kept with the value:
    // "12.50" gives 12.5 with 2 decimals.
    if (i < src_.size() && src_[i] == '.' && i + 1 < src_.size() && is_digit(src_[i + 1])) {
      size_t f = i + 1;
      while (f < src_.size() && is_digit(src_[f])) ++f;
      dec = static_cast<int>(f - i - 1);
      i = f;
    }
    double v = 0;
    auto res = std::from_chars(src_.data() + pos_, src_.data() + i, v);
    // A run of digits too large for a double ends here as well.
    if (res.ec != std::errc()) {
      t.kind = Tok::kError;
      t.error = "bad number";
      return t;
    }
    t.kind = Tok::kNumber;
    t.number = Number{v, dec};
    t.text = src_.substr(start, i - start);
    pos_ = i;
    return t;
  }
  if (c == '"' || c == '\'') {
    // The text runs to the next quote of the same kind, with no escapes; the other kind may stand
    // inside, as in "it's". The token's text leaves out the quotes.
    size_t close = src_.find(c, pos_ + 1);
    if (close == std::string_view::npos) {
      t.kind = Tok::kError;
      t.error = "unterminated text";
      pos_ = src_.size();
      return t;
    }
    t.kind = Tok::kText;
    t.text = src_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    return t;
  }
  if (c == '.') {
    // .T. .F. .Y. .N. .AND. .OR. .NOT.
    size_t close = src_.find('.', pos_ + 1);
    if (close != std::string_view::npos) {
      std::string word = upper(src_.substr(pos_ + 1, close - pos_ - 1));
      Tok k = Tok::kError;
      if (word == "T" || word == "Y") k = Tok::kTrue;
      if (word == "F" || word == "N") k = Tok::kFalse;
      if (word == "AND") k = Tok::kAnd;
      if (word == "OR") k = Tok::kOr;
      if (word == "NOT") k = Tok::kNot;
      // The length covers both dots: for ".AND." the closing dot is 4 places on, which makes 5.
      if (k != Tok::kError) return one(k, close - pos_ + 1);
    }
    t.kind = Tok::kError;
    t.error = "unexpected '.'";
    return t;
  }
  if (is_name_start(c)) {
    size_t i = pos_;
    while (i < src_.size() && is_name_char(src_[i])) ++i;
    std::string_view word = src_.substr(pos_, i - pos_);
    Tok k = Tok::kName;
    // These four words are reserved in any letter case and cannot name a variable or procedure. A
    // bare T or F stays a name; only the dotted forms are logical values.
    if (iequals(word, "AND")) k = Tok::kAnd;
    if (iequals(word, "OR")) k = Tok::kOr;
    if (iequals(word, "NOT")) k = Tok::kNot;
    if (iequals(word, "NIL")) k = Tok::kNil;
    return one(k, i - pos_);
  }
  switch (c) {
    case '(':
      return one(Tok::kLParen);
    case ')':
      return one(Tok::kRParen);
    case '{':
      return one(Tok::kLBrace);
    case '}':
      return one(Tok::kRBrace);
    case ',':
      return one(Tok::kComma);
    case '+':
      return one(Tok::kPlus);
    case '-':
      return one(Tok::kMinus);
    case '*':
      return one(Tok::kStar);
    case '/':
      return one(Tok::kSlash);
    case '%':
      return one(Tok::kPercent);
    case '$':
      return one(Tok::kDollar);
    case '#':
      return one(Tok::kNe);
    case '=':
      return one(Tok::kEq, peek(1) == '=' ? 2 : 1);
    case '!':
      return peek(1) == '=' ? one(Tok::kNe, 2) : one(Tok::kNot);
    case '<':
      // The two-character operators are tested first, or "<=" would split into "<" and "=".
      if (peek(1) == '=') return one(Tok::kLe, 2);
      if (peek(1) == '>') return one(Tok::kNe, 2);
      return one(Tok::kLt);
    case '>':
      return peek(1) == '=' ? one(Tok::kGe, 2) : one(Tok::kGt);
    case '&':
      // A single "&" leaves the switch and ends in the error below.
      if (peek(1) == '&') return one(Tok::kAnd, 2);
      break;
    case '|':
      // "||" is the logical or, except right after "{" where it opens a code block; the
      // parser tells them apart by position.
      return one(Tok::kBar);
    default:
      break;
  }
  t.kind = Tok::kError;
  t.error = std::string("unexpected character '") + c + "'";
  pos_ = src_.size();
  return t;
}

}  // namespace kv
