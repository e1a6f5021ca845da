#include <gtest/gtest.h>

#include "base/evaluator.h"
#include "base/value.h"
#include "support/test_support.h"

namespace kv {
namespace {

using ValueText = testing::FrameworkTest;

TEST_F(ValueText, ShowsEachKindAndListsWithTheirElements) {
  struct Case {
    const char* code;  // evaluated to give the value
    const char* text;
  };
  const Case cases[] = {
      {"NIL", "NIL"},       {".T.", ".T."},
      {".F.", ".F."},       {"42", "42"},
      {"0.90", "0.90"},     {"-3.5 * 2", "-7.0"},
      {"'pump'", "'pump'"}, {"\"it's\"", "\"it's\""},
      {"''", "''"},         {"{|| 1 + 2}", "{|| 1 + 2}"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_text(evaluate(c.code)), c.text) << c.code;

  Value inner = Value::list_of({Value(2), Value("b")});
  Value outer = Value::list_of({Value(1), inner, Value::new_list(), Value()});
  EXPECT_EQ(value_text(outer), "{1, {2, 'b'}, {}, NIL}");
  EXPECT_EQ(value_text(Value(Date::from_ymd(2026, 12, 21))), "12/21/26");
}

TEST_F(ValueText, TextsReadBackAsTheSameText) {
  for (const char* s : {"plain", "it's", "say \"hi\"", "it's \"x\"", "'", "''\"\"", "a'b\"c'"}) {
    const std::string text = value_text(Value(s));
    EXPECT_EQ(evaluate(text), Value(s)) << text;
  }
}

TEST_F(ValueText, AListInsideItselfIsShownOnce) {
  Value l = Value::list_of({Value(1)});
  l.list()->push_back(l);  // lists are shared by reference, so this makes a cycle
  EXPECT_EQ(value_text(l), "{1, {...}}");
  l.list()->pop_back();  // break the cycle, so the list can be freed
  Value shared = Value::list_of({Value(7)});
  EXPECT_EQ(value_text(Value::list_of({shared, shared})), "{{7}, {7}}");  // not a cycle
}

}  // namespace
}  // namespace kv
