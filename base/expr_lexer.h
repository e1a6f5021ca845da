// Splits an expression text into tokens.
#pragma once

#include <string>
#include <string_view>

#include "base/value.h"

namespace kv {

enum class Tok : uint8_t {
  kEnd,
  kNumber,
  kText,
  kTrue,
  kFalse,
  kNil,
  kName,
  kLParen,
  kRParen,
  kLBrace,
  kRBrace,
  kBar,  // the || of a code block's empty parameter list is two of these
  kComma,
  kAnd,
  kOr,
  kNot,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kDollar,
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kPercent,
  kError,  // `text` says what was wrong
};

struct Token {
  Tok kind = Tok::kEnd;
  std::string_view text;  // the token's characters in the source
  Number number;          // for kNumber
  std::string error;      // for kError
};

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}
  Token next();
  size_t pos() const { return pos_; }

 private:
  std::string_view src_;
  size_t pos_ = 0;
};

}  // namespace kv
