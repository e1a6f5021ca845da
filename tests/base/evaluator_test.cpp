/*
 * Evaluates short texts and checks the value that comes back, or the gencode of the error raised.
 * Each test starts on a freshly reset process where SetUp has registered two procedures for the
 * texts to call, and a catcher records errors and lets them reach the test as RaisedError.
 * Variables and procedures live in process(), so tests change them between evaluations to show
 * when a name is resolved. The later tests cover the limits on length, nesting and recursion, the
 * cache of parsed texts, and code blocks.
 */
#include "base/evaluator.h"

#include <gtest/gtest.h>

#include "base/expr_parser.h"
#include "base/value.h"
#include "support/test_support.h"

namespace kv {
namespace {

using testing::RaisedError;

class EvaluatorTest : public ::testing::Test {
 protected:
  // The reset comes first: the procedures added below belong to the process state, and a later
  // reset would lose them.
  void SetUp() override {
    reset_process();
    catcher_ = std::make_unique<testing::ErrorCatcher>();
    // ECHO returns a list of what it was given, so a test sees kinds and decimals.
    process().procedures.add("ECHO", [](Args a) {
      // A new list for each call, so nested calls of ECHO give separate lists, and a call without
      // arguments gives an empty one.
      Value l = Value::new_list();
      for (const Value& v : a) l.list()->push_back(v);
      return l;
    });
    process().procedures.add("TWICE", [](Args a) { return multiply(arg(a, 1), Value(2)); });
  }
  void TearDown() override {
    catcher_.reset();
    reset_process();
  }
  // The gencode of the error a text raises, or 0.
  int error_of(std::string_view text) {
    // The value is dropped. An error that the catcher answers instead of throwing, as it does for
    // division by zero, also ends in 0 here.
    try {
      evaluate(text);
    } catch (const RaisedError& e) {
      return e.record.gencode;
    }
    return 0;
  }
  std::unique_ptr<testing::ErrorCatcher> catcher_;
};

TEST_F(EvaluatorTest, LiteralsAndNames) {
  process().publics.set("PUMPS", Value(16));
  // Values are indexed from 1, so r[1] is the 0.90 and r[9] the empty list of the inner ECHO().
  Value r = evaluate("echo(0.90, 'x y', .T., .f., NIL, pumps, twice(21), -3, ECHO())");
  ASSERT_EQ(r.size(), 9u);
  EXPECT_EQ(r[1].decimals(), 2);
  EXPECT_EQ(r[2].text(), "x y");
  EXPECT_TRUE(r[3].logical());
  EXPECT_FALSE(r[4].logical());
  EXPECT_TRUE(r[5].is_nil());
  EXPECT_EQ(r[6].num(), 16);
  EXPECT_EQ(r[7].num(), 42);
  EXPECT_EQ(r[8].num(), -3);
  EXPECT_EQ(r[9].size(), 0u);
  EXPECT_EQ(evaluate("pumps").num(), 16);
  EXPECT_EQ(evaluate("  Pumps  ").num(), 16);
}

TEST_F(EvaluatorTest, Conditions) {
  process().publics.set("NAME", Value("Smith"));
  process().publics.set("AGE", Value(41));
  struct Case {
    const char* text;
    bool want;
  };
  // The NOT applies to the whole comparison after it: with AGE 41, "not AGE > 40" is not (41 >
  // 40), which is false. The $ asks whether the left text occurs in the right one. Comparing a
  // text with NIL is simply false, while ordering a text against a number is an error, tested
  // further down.
  const Case cases[] = {
      {"NAME = 'Smith'", true},
      {"NAME == 'Smith' .AND. AGE > 40", true},
      {"NAME != 'Smith' .OR. AGE >= 42", false},
      {".NOT. (AGE < 41)", true},
      {"!(AGE <= 40) && AGE <> 40", true},
      {"AGE # 41 || NAME $ 'Mr Smith'", true},
      {"not AGE > 40 or AGE = 41 and NAME = 'Jones'", false},
      {"AGE * 2 - 2 = 80", true},
      {"'ab' < 'b'", true},
      {"NIL = NIL", true},
      {"NAME = NIL", false},
  };
  for (const Case& c : cases) {
    Value v = evaluate(c.text);
    ASSERT_TRUE(v.is_logical()) << c.text;
    EXPECT_EQ(v.logical(), c.want) << c.text;
  }
}

TEST_F(EvaluatorTest, ShortCircuitSkipsTheRightSide) {
  // NOSUCH is not registered, so evaluating the right side would raise kGenNoFunc instead of
  // giving a value.
  EXPECT_FALSE(evaluate(".F. .AND. NOSUCH()").logical());
  EXPECT_TRUE(evaluate(".T. .OR. NOSUCH()").logical());
}

TEST_F(EvaluatorTest, DivisionByZeroTakesTheHandlersAnswer) {
  // The catcher records this error and supplies 0 for the quotient, so evaluation goes on:
  // twice(0) + 1 is 1.
  Value v = evaluate("twice(10 / 0) + 1");
  EXPECT_EQ(v.num(), 1);
  ASSERT_EQ(catcher_->errors().size(), 1u);
  EXPECT_EQ(catcher_->errors()[0].gencode, kGenZeroDiv);
}

TEST_F(EvaluatorTest, BadTextsAreRuntimeErrors) {
  struct Case {
    const char* text;
    int gencode;
  };
  const Case cases[] = {
      {"NOSUCH()", kGenNoFunc}, {"NOSUCHVAR", kGenNoVar},      {"ECHO(", kGenSyntax},
      {"ECHO(1,)", kGenSyntax}, {"'open", kGenSyntax},         {"1 +", kGenSyntax},
      {"", kGenSyntax},         {"ECHO() ECHO()", kGenSyntax}, {"a | b", kGenSyntax},
      {"@", kGenSyntax},        {"1 .AND. .T.", kGenArg},      {"'a' < 1", kGenArg},
      {"'a' * 2", kGenArg},
  };
  // A and B must exist, so that "a | b" can fail only because of the single bar and not because of
  // a missing variable.
  process().publics.set("A", Value(true));
  process().publics.set("B", Value(true));
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.gencode) << c.text;
}

TEST_F(EvaluatorTest, DeepOrLongTextsAreRefusedNotOverflowed) {
  std::string nested;
  // No parenthesis is ever closed, yet the expected error is complexity and not syntax: the limit
  // must stop the parser on the way down, before it could reach the end of the text.
  for (int i = 0; i < 100000; ++i) nested += "ECHO(";
  EXPECT_EQ(error_of(nested), kGenComplexity);
  std::string parens(100000, '(');
  EXPECT_EQ(error_of(parens), kGenComplexity);
  std::string chain = "1";
  for (int i = 0; i < 5000; ++i) chain += "+1";
  EXPECT_EQ(error_of(chain), kGenComplexity);
  std::string negs(5000, '-');
  EXPECT_EQ(error_of(negs + "1"), kGenComplexity);
  // Blanks count towards the length, though the expression itself is a single digit.
  EXPECT_EQ(error_of(std::string(kMaxExprLength + 1, ' ') + "1"), kGenComplexity);
  // Within the limits, wide flat texts are fine.
  std::string wide = "ECHO(";
  // 2000 times "1," and a last 1 make 2001 arguments; they stand side by side, so they do not
  // count as nesting.
  for (int i = 0; i < 2000; ++i) wide += "1,";
  wide += "1)";
  EXPECT_EQ(evaluate(wide).size(), 2001u);
}

TEST_F(EvaluatorTest, RecursionThroughProceduresIsBounded) {
  process().procedures.add("SELF", [](Args) { return evaluate("SELF()"); });
  EXPECT_EQ(error_of("SELF()"), kGenComplexity);
  // The error leaves through many nested calls, and each must take its entry off the stack on the
  // way out.
  EXPECT_EQ(process().stack.depth(), 0u);
}

// Each limit alone holds (the parser's nesting, the calls' nesting); a text that nests
// operators around a call of itself mixes the two, and the total depth of evaluation must still
// end in the error that plain recursion gives, not in a stack overflow.
TEST_F(EvaluatorTest, NestingAndCallsTogetherAreBoundedAsRecursionIs) {
  std::string calls = "SELF()";
  for (int i = 0; i < 190; ++i) calls = "ECHO(" + calls + ")";
  const std::string cases[] = {
      "SELF()",                          // plain recursion
      std::string(190, '-') + "SELF()",  // deep operators around the call
      std::string(95, '!') + "SELF()",   // .NOT. chains
      calls,                             // nested arguments around the call
      "1+(2*(3-(4+(5*(6-(" + std::string(150, '-') + "SELF()))))))",
  };
  for (const std::string& text : cases) {
    // Adding SELF again replaces the one of the previous round. The text is captured by copy,
    // because the procedure stays registered in the process and must not depend on this test's
    // array.
    process().procedures.add("SELF", [text](Args) { return evaluate(text); });
    try {
      evaluate(text);
      ADD_FAILURE() << "no error: " << text.substr(0, 60);
    } catch (const RaisedError& e) {
      EXPECT_EQ(e.record.gencode, kGenComplexity) << text.substr(0, 60);
      // The parser's own refusals carry the same gencode, so the description is what shows that
      // the limit on calls ended this.
      EXPECT_EQ(e.record.description, Value("Procedure calls nested too deeply"));
    }
    EXPECT_EQ(process().stack.depth(), 0u);
    // Once unwound, a text of the deepest accepted nesting still evaluates.
    EXPECT_EQ(evaluate(std::string(kMaxExprDepth - 1, '-') + "1").num(), -1);
  }
}

TEST_F(EvaluatorTest, TextsAreParsedOnce) {
  // The count runs on for the life of the cache, so only the difference is compared.
  size_t before = process().exprs.parses();
  for (int i = 0; i < 10; ++i) evaluate("TWICE(4)");
  EXPECT_EQ(process().exprs.parses() - before, 1u);
}

// The cache grows, and empties itself when full; every text keeps its own tree throughout.
TEST_F(EvaluatorTest, EachTextKeepsItsOwnTreeAsTheCacheGrowsAndEmpties) {
  const int texts = static_cast<int>(ExprCache::kMaxEntries) + 100;
  // The number in the text fixes the answer, TWICE(7) giving 14, so a tree taken from another text
  // shows up as a wrong product.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < texts; i += 7)
      ASSERT_EQ(evaluate("TWICE(" + std::to_string(i) + ")").num(), 2.0 * i) << i;
  // A text whose procedure empties the cache: its tree goes while it runs.
  process().procedures.add("FORGET", [](Args) {
    // This drops the tree that is being evaluated, so the evaluator must keep its own hold on it.
    // ECHO(FORGET()) needs that most: the outer call still has to finish after FORGET returns.
    process().exprs.clear();
    return Value("done");
  });
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {{"FORGET()", "'done'"}, {"FORGET()", "'done'"}, {"ECHO(FORGET())", "{'done'}"}};
  for (const auto& c : cases) EXPECT_EQ(value_text(evaluate(c.text)), c.shown) << c.text;
}

TEST_F(EvaluatorTest, ProceduresAreLookedUpWhenEvaluated) {
  // The same text is used throughout: neither this failure nor the first procedure found may stick
  // to its parsed tree.
  EXPECT_EQ(error_of("LATER()"), kGenNoFunc);
  process().procedures.add("LATER", [](Args) { return Value("here"); });
  EXPECT_EQ(evaluate("LATER()").text(), "here");
  process().procedures.add("LATER", [](Args) { return Value("replaced"); });
  EXPECT_EQ(evaluate("LATER()").text(), "replaced");
}

TEST_F(EvaluatorTest, CodeBlocksRunLater) {
  process().publics.set("N", Value(1));
  Value b = evaluate("{|| N + 1}");
  ASSERT_TRUE(b.is_block());
  EXPECT_EQ(b.block()->text, "{|| N + 1}");
  process().publics.set("N", Value(41));
  // 41 + 1: the block reads N when it runs. Had it kept the value from its creation, the result
  // would be 2.
  EXPECT_EQ(eval_block(b).num(), 42);
}

}  // namespace
}  // namespace kv
