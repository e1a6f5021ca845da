#include "base/expr_lexer.h"

#include <array>
#include <charconv>

#include "base/text.h"

namespace kv {

namespace {

// Each scanner starts on the first character of a token at `pos`, and leaves `pos` after it.
using Scanner = Token (*)(std::string_view src, size_t& pos);

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }
char at(std::string_view src, size_t i) { return i < src.size() ? src[i] : '\0'; }

Token token(std::string_view src, size_t& pos, Tok kind, size_t len) {
  Token t;
  t.kind = kind;
  t.text = src.substr(pos, len);
  pos += len;
  return t;
}

Token error(std::string message) {
  Token t;
  t.kind = Tok::kError;
  t.error = std::move(message);
  return t;
}

size_t digits_from(std::string_view src, size_t i) {
  while (i < src.size() && is_digit(src[i])) ++i;
  return i;
}

// 12, 12.5 or .5: the decimals are the digits after the point.
Token scan_number(std::string_view src, size_t& pos) {
  size_t end = digits_from(src, pos);
  int dec = 0;
  if (at(src, end) == '.' && is_digit(at(src, end + 1))) {
    const size_t f = digits_from(src, end + 1);
    dec = static_cast<int>(f - end - 1);
    end = f;
  }
  double v = 0;
  if (std::from_chars(src.data() + pos, src.data() + end, v).ec != std::errc())
    return error("bad number");
  Token t = token(src, pos, Tok::kNumber, end - pos);
  t.number = Number{v, dec};
  return t;
}

// 'text' or "text": the token's text is what lies between the quotes.
Token scan_text(std::string_view src, size_t& pos) {
  const size_t close = src.find(src[pos], pos + 1);
  if (close == std::string_view::npos) {
    pos = src.size();
    return error("unterminated text");
  }
  Token t;
  t.kind = Tok::kText;
  t.text = src.substr(pos + 1, close - pos - 1);
  pos = close + 1;
  return t;
}

struct Word {
  std::string_view word;
  Tok kind;
};
constexpr Word kDotted[] = {{"T", Tok::kTrue},  {"Y", Tok::kTrue},  {"F", Tok::kFalse},
                            {"N", Tok::kFalse}, {"AND", Tok::kAnd}, {"OR", Tok::kOr},
                            {"NOT", Tok::kNot}};
constexpr Word kNamed[] = {
    {"AND", Tok::kAnd}, {"OR", Tok::kOr}, {"NOT", Tok::kNot}, {"NIL", Tok::kNil}};

template <size_t N>
Tok word_kind(const Word (&words)[N], std::string_view word, Tok otherwise) {
  for (const Word& w : words)
    if (iequals(word, w.word)) return w.kind;
  return otherwise;
}

// .T. .F. .Y. .N. .AND. .OR. .NOT.; a number such as .5 is scanned as a number.
Token scan_dotted(std::string_view src, size_t& pos) {
  if (is_digit(at(src, pos + 1))) return scan_number(src, pos);
  const size_t close = src.find('.', pos + 1);
  if (close != std::string_view::npos) {
    const Tok k = word_kind(kDotted, src.substr(pos + 1, close - pos - 1), Tok::kError);
    if (k != Tok::kError) return token(src, pos, k, close - pos + 1);
  }
  return error("unexpected '.'");
}

// A name, or the words AND, OR, NOT and NIL without their dots.
Token scan_name(std::string_view src, size_t& pos) {
  size_t end = pos;
  while (end < src.size() && is_name_char(src[end])) ++end;
  return token(src, pos, word_kind(kNamed, src.substr(pos, end - pos), Tok::kName), end - pos);
}

// Operators and punctuation, the two-character ones before the one-character ones they begin
// with. "||" is two bars: the logical or, except right after "{" where it opens a code block;
// the parser tells them apart by position.
struct Operator {
  char first, second;  // second '\0': one character
  Tok kind;
};
constexpr Operator kOperators[] = {
    {'=', '=', Tok::kEq},   {'!', '=', Tok::kNe},   {'<', '=', Tok::kLe},   {'<', '>', Tok::kNe},
    {'>', '=', Tok::kGe},   {'&', '&', Tok::kAnd},  {'(', 0, Tok::kLParen}, {')', 0, Tok::kRParen},
    {'{', 0, Tok::kLBrace}, {'}', 0, Tok::kRBrace}, {',', 0, Tok::kComma},  {'+', 0, Tok::kPlus},
    {'-', 0, Tok::kMinus},  {'*', 0, Tok::kStar},   {'/', 0, Tok::kSlash},  {'%', 0, Tok::kPercent},
    {'$', 0, Tok::kDollar}, {'#', 0, Tok::kNe},     {'=', 0, Tok::kEq},     {'!', 0, Tok::kNot},
    {'<', 0, Tok::kLt},     {'>', 0, Tok::kGt},     {'|', 0, Tok::kBar},
};

Token scan_unexpected(std::string_view src, size_t& pos) {
  const char c = src[pos];
  pos = src.size();
  return error(std::string("unexpected character '") + c + "'");
}

Token scan_operator(std::string_view src, size_t& pos) {
  const char c = src[pos], next = at(src, pos + 1);
  for (const Operator& op : kOperators)
    if (op.first == c && (op.second == '\0' || op.second == next))
      return token(src, pos, op.kind, op.second == '\0' ? 1 : 2);
  return scan_unexpected(src, pos);
}

// The scanner of each character that can begin a token.
constexpr std::array<Scanner, 256> make_scanners() {
  std::array<Scanner, 256> s{};
  for (Scanner& f : s) f = scan_unexpected;
  for (int c = '0'; c <= '9'; ++c) s[c] = scan_number;
  for (int c = 'a'; c <= 'z'; ++c) s[c] = s[c - 'a' + 'A'] = scan_name;
  s['_'] = scan_name;
  s['"'] = s['\''] = scan_text;
  s['.'] = scan_dotted;
  for (const Operator& op : kOperators) s[static_cast<unsigned char>(op.first)] = scan_operator;
  return s;
}
constexpr std::array<Scanner, 256> kScanners = make_scanners();

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Token Lexer::next() {
  while (pos_ < src_.size() && is_blank(src_[pos_])) ++pos_;
  if (pos_ >= src_.size()) return Token{};
  return kScanners[static_cast<unsigned char>(src_[pos_])](src_, pos_);
}

}  // namespace kv
