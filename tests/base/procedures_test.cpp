/*
 * Checks the path of call(): the name is looked up without regard to case, a frame is pushed, the
 * procedure runs, and the frame is popped on return or on a throw.
 */
#include "base/procedures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kv {
namespace {

using testing::RaisedError;

class ProceduresTest : public testing::FreshProcessTest {};

TEST_F(ProceduresTest, ProceduresAreFoundWithoutRegardToCaseAndSeeTheirFrames) {
  std::vector<std::string> seen;
  process().procedures.add("Outer", [&](Args) {
    // Marks the frame of the running procedure, so it has to come before the inner call that reads
    // it.
    set_line(7);
    return call("inner");
  });
  process().procedures.add("INNER", [&](Args a) {
    const CallStack& s = process().stack;
    // Frame 1 is the innermost, and at() gives null past the outermost, which ends the loop. INNER
    // sets no line and so shows 0.
    for (size_t n = 1; s.at(n); ++n)
      seen.push_back(std::string(s.at(n)->name) + ":" + std::to_string(s.at(n)->line));
    return Value(static_cast<int>(a.size()));
  });
  Value r = call("OUTER");
  EXPECT_EQ(r.num(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"INNER:0", "OUTER:7"}));
  EXPECT_EQ(process().stack.depth(), 0u);
}

TEST_F(ProceduresTest, FramesArePoppedWhenAProcedureThrows) {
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

TEST_F(ProceduresTest, WrapPassesArgumentsByPosition) {
  // wrap fits a plain function to the argument list: a missing argument arrives as NIL and a
  // surplus one is dropped.
  process().procedures.add("JOIN", wrap<&join>());
  Value one[] = {Value("x")};
  EXPECT_EQ(call("join", one).text(), "x|NIL");
  Value three[] = {Value("x"), Value("y"), Value("z")};
  EXPECT_EQ(call("join", three).text(), "x|y");
}

}  // namespace
}  // namespace kv
