/*
 * Checks the lexer by writing all tokens of a text into one line and comparing that with the
 * expected line. The helper tokens asks for one token after another until the end token or the
 * first error, so nothing after an error is looked at.
 */
#include "base/expr_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

// Every token of a text as "KIND:text", a number with its decimals, an error with its reason.
std::string tokens(std::string_view src) {
  // Indexed by the numeric value of Tok, so the order must follow that enum; a kind added there
  // needs its name at the same place here.
  static const char* kNames[] = {"end", "num", "text", "true", "false", "nil", "name", "(",
                                 ")",   "{",   "}",    "|",    ",",     "and", "or",   "not",
                                 "=",   "<>",  "<",    "<=",   ">",     ">=",  "$",    "+",
                                 "-",   "*",   "/",    "%",    "error"};
  Lexer lex(src);
  std::string out;
  // The bound ends the test even if the lexer stops advancing; the line then lacks its closing
  // "end" and the comparison fails.
  for (int guard = 0; guard < 64; ++guard) {
    Token t = lex.next();
    if (!out.empty()) out += ' ';
    out += kNames[static_cast<int>(t.kind)];
    if (t.kind == Tok::kEnd) break;
    if (t.kind == Tok::kError) {
      // Appended piece by piece: GCC 12 misreads a chain of + here under -O3.
      out.append(":").append(t.error).append("@").append(std::to_string(lex.pos()));
      break;
    }
    out.append(":").append(t.text);
    if (t.kind == Tok::kNumber)
      out.append("/")
          .append(std::to_string(t.number.v))
          .append("/")
          .append(std::to_string(t.number.dec));
  }
  return out;
}

struct Case {
  const char* src;
  const char* want;
};

TEST(ExprLexer, EachClassOfCharacterStartsItsToken) {
  // Positions after an error differ by kind. An unexpected character or an unclosed quote leaves
  // the lexer at the end of the text: "a @ b" reports 5, though the @ is at offset 2. An
  // unexpected point is reported where it stands, as 1 in "7.". A doubled quote is no escape; it
  // ends one text and starts the next.
  const Case cases[] = {
      {"", "end"},
      {" \t\r\n", "end"},
      {"12 3.50 .5", "num:12/12.000000/0 num:3.50/3.500000/2 num:.5/0.500000/1 end"},
      {"7.", "num:7/7.000000/0 error:unexpected '.'@1"},
      {"'it''s' \"a'b\"", "text:it text:s text:a'b end"},
      {"'open", "error:unterminated text@5"},
      {".t. .Y. .f. .n. .And. .or. .NOT.",
       "true:.t. true:.Y. false:.f. false:.n. and:.And. or:.or. not:.NOT. end"},
      {".X.", "error:unexpected '.'@0"},
      {"_a1 and Or not NIL nilly", "name:_a1 and:and or:Or not:not nil:NIL name:nilly end"},
      {"( ) { } , + - * / % $ #", "(:( ):) {:{ }:} ,:, +:+ -:- *:* /:/ %:% $:$ <>:# end"},
      {"= == != ! < <= <> > >=", "=:= =:== <>:!= not:! <:< <=:<= <>:<> >:> >=:>= end"},
      {"&& || &", "and:&& |:| |:| error:unexpected character '&'@7"},
      {"a @ b", "name:a error:unexpected character '@'@5"},
      {"\xc3\xa9", "error:unexpected character '\xc3'@2"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.src), c.want) << c.src;
}

}  // namespace
}  // namespace kv
