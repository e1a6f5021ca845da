/*
 * Exercises the process-wide variable table, the procedure table with its call stack, the wrapper
 * that turns a C++ function into a procedure, and the default error handler. The tests share the
 * one object returned by process(), so the fixture resets it on both sides of each test. Variables
 * and procedures are looked up by name in any case, and calls push frames that must be gone again
 * whether a procedure returns or throws. Error tests create an ErrorCatcher first, because the
 * default handler ends the process instead of throwing.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kv {
namespace {

using testing::RaisedError;

class PublicsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_process(); }
  void TearDown() override { reset_process(); }
};

TEST_F(PublicsTest, DeclareReusesWithoutRegardToCase) {
  Publics& p = process().publics;
  Value& a = p.declare("Amcfirst");
  a = Value(true);
  Value& b = p.declare("AMCFIRST");
  EXPECT_EQ(&a, &b);
  EXPECT_TRUE(b.logical());
  // A thousand inserts force the table to grow, and the address taken before must still be the
  // variable's own, since callers hold on to such references.
  for (int i = 0; i < 1000; ++i) p.declare(std::string("V").append(std::to_string(i)));  // rehashes
  EXPECT_EQ(&a, p.find("amcfirst"));
}

TEST_F(PublicsTest, MissingVariableIsARuntimeError) {
  testing::ErrorCatcher catcher;
  try {
    process().publics.get("nosuch");
    FAIL() << "no error raised";
  } catch (const RaisedError& e) {
    EXPECT_EQ(e.record.gencode, kGenNoVar);
    // The name was given in lower case, but the message shows it in upper case.
    EXPECT_EQ(describe(e.record), "Error BASE/1003  Variable does not exist: NOSUCH");
  }
}

TEST_F(PublicsTest, ListsAreSharedByReference) {
  Value l = Value::new_list();
  process().publics.set("A", l);
  process().publics.set("B", l);
  process().publics.find("A")->list()->push_back(Value(1));
  EXPECT_EQ(process().publics.find("B")->size(), 1u);
  // Indexing a Value counts from 1, so [1] is the element just pushed through A.
  EXPECT_EQ((*process().publics.find("B"))[1].num(), 1);
}

TEST_F(PublicsTest, ProceduresAreFoundWithoutRegardToCaseAndSeeTheirFrames) {
  std::vector<std::string> seen;
  process().procedures.add("Outer", [&](Args) {
    set_line(7);
    return call("inner");
  });
  process().procedures.add("INNER", [&](Args a) {
    const CallStack& s = process().stack;
    // Level 1 is the innermost frame, and at() gives null past the outermost one, which ends the
    // loop.
    for (size_t n = 1; s.at(n); ++n)
      seen.push_back(std::string(s.at(n)->name) + ":" + std::to_string(s.at(n)->line));
    return Value(static_cast<int>(a.size()));
  });
  Value r = call("OUTER");
  EXPECT_EQ(r.num(), 0);
  // INNER never calls set_line, so its line is still 0, while OUTER's frame keeps the 7 set before
  // the nested call.
  EXPECT_EQ(seen, (std::vector<std::string>{"INNER:0", "OUTER:7"}));
  EXPECT_EQ(process().stack.depth(), 0u);
}

TEST_F(PublicsTest, FramesArePoppedWhenAProcedureThrows) {
  testing::ErrorCatcher catcher;
  process().procedures.add("BOOM", [](Args) -> Value { return call("NOSUCHPROC"); });
  EXPECT_THROW(call("BOOM"), RaisedError);
  EXPECT_EQ(process().stack.depth(), 0u);
  ASSERT_EQ(catcher.errors().size(), 1u);
  EXPECT_EQ(catcher.errors()[0].gencode, kGenNoFunc);
  EXPECT_EQ(catcher.errors()[0].operation, "NOSUCHPROC");
}

Value join(const Value& a, const Value& b) {
  return Value(display_text(a) + "|" + display_text(b));
}

TEST_F(PublicsTest, WrapPassesArgumentsByPosition) {
  process().procedures.add("JOIN", wrap<&join>());
  Value one[] = {Value("x")};
  // A parameter without an argument arrives as NIL, and the surplus "z" below is dropped.
  EXPECT_EQ(call("join", one).text(), "x|NIL");
  Value three[] = {Value("x"), Value("y"), Value("z")};
  EXPECT_EQ(call("join", three).text(), "x|y");
}

TEST_F(PublicsTest, DefaultHandlerReportsAndStops) {
  // The statement runs in a child process, and the text is matched against its stderr. If the
  // handler returned, the exit code would be 3 and not 1.
  EXPECT_EXIT(
      {
        raise_base(kGenArg, 1, "Boom", "X");
        std::_Exit(3);  // not reached: the default handler must not return
      },
      ::testing::ExitedWithCode(1), "Error BASE/1  Boom: X");
}

}  // namespace
}  // namespace kv
