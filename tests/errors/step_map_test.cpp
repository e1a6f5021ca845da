/*
 * Checks how KV_ESMAP turns a procedure name and a source line into a "Called From" text. KV_NEWR
 * binds a call text to a resistance path; KV_ESARES, KV_ESAGOAL and KV_ESASTEP add that path's
 * base line, goal and step ranges. The lookup finds the binding by name, then the rows by path,
 * and subtracts the base from the line to choose the step.
 */
#include "errors/step_map.h"

#include <gtest/gtest.h>

#include "runtime/state_cache.h"
#include "support/test_support.h"

namespace kv {
namespace {

class StepMapTest : public testing::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    KV_NEWSERVER(Value("SRV"), Value("T"), Value("E"));
  }
  static std::string map(const char* name, int line) { return KV_ESMAP(Value(name), Value(line)); }
};

const char* const kMain = "Circuits\\Main\\Main\\Main";

TEST_F(StepMapTest, NamesGoalStepResistanceAndLines) {
  KV_NEWR(Value("RPEPPI1()"), Value(kMain));
  KV_ESARES(Value(kMain), Value(50));
  KV_ESAGOAL(Value(kMain), Value("Main"));
  KV_ESASTEP(Value(kMain), Value("The First Step"), Value(0), Value(0));
  KV_ESASTEP(Value(kMain), Value("End Of Window"), Value(141), Value(142));
  KV_ESASTEP(Value(kMain), Value("Activate window"), Value(151), Value(152));
  // 201 less the base 50 is 151, which falls in the range 151 to 152.
  EXPECT_EQ(map("RPEPPI1", 201),
            "Called From:  Goal: Main Step: Activate window Resistance: "
            "Circuits\\Main\\Main\\Main Line: 151 ( RPEPPI1() , 201 ) \r\n");
  // Case does not matter for the match, but the text repeats the name as the caller spelled it.
  // 191 less 50 is 141, the first line of its step.
  EXPECT_EQ(map("rpeppi1", 191),
            "Called From:  Goal: Main Step: End Of Window Resistance: "
            "Circuits\\Main\\Main\\Main Line: 141 ( rpeppi1() , 191 ) \r\n");
  // Below the base the relative line is negative; a heading (0 to 0) takes line 50.
  EXPECT_EQ(map("RPEPPI1", 49),
            "Called From:  Goal: Main Resistance: Circuits\\Main\\Main\\Main Line: -1 "
            "( RPEPPI1() , 49 ) \r\n");
  EXPECT_NE(map("RPEPPI1", 50).find(" Step: The First Step "), std::string::npos);
}

TEST_F(StepMapTest, MissingRowsLeaveTheirPartsOut) {
  const char* a = "Circuits\\C\\B\\GoalOnly";
  const char* b = "Circuits\\C\\B\\NoGoal";
  KV_NEWR(Value(" goalonly() "), Value(a));  // the code text is matched trimmed, any case
  KV_NEWR(Value("NOGOAL()"), Value(b));
  KV_ESAGOAL(Value(a), Value("calc"));
  KV_ESASTEP(Value(a), Value("never"), Value(0), Value(100));
  KV_ESARES(Value(b), Value(10));
  // Here 12 less 10 is 2, inside the range, so it is the missing goal that keeps the step out.
  KV_ESASTEP(Value(b), Value("unused without a goal"), Value(0), Value(100));
  // A goal without a base row: only the goal, no line end.
  EXPECT_EQ(map("GOALONLY", 12), "Called From:  Goal: calc");
  // A resistance without a goal row: no goal, no step.
  EXPECT_EQ(map("NOGOAL", 12),
            "Called From:  Resistance: Circuits\\C\\B\\NoGoal Line: 2 ( NOGOAL() , 12 ) \r\n");
}

TEST_F(StepMapTest, ProceduresNoBindingNamesGiveNothing) {
  KV_NEWR(Value("RPEPPI1()"), Value(kMain));
  KV_NEWR(Value("MYCALC(1)"), Value("Circuits\\Main\\Main\\Mycalc"));
  KV_ESARES(Value(kMain), Value(50));
  // With this base row the path has data to show, so an empty answer for MYCALC comes from the
  // name match and not from missing rows.
  KV_ESARES(Value("Circuits\\Main\\Main\\Mycalc"), Value(208));
  EXPECT_EQ(map("MYOPTIBTN", 30), "");
  EXPECT_EQ(map("MYCALC", 230), "");  // only a call without arguments matches
  EXPECT_EQ(map("", 1), "");
}

TEST_F(StepMapTest, FirstMatchingBindingDecidesEvenWithoutRows) {
  KV_NEWR(Value("RPEPPI1()"), Value("Circuits\\Other\\B\\R"));
  KV_NEWR(Value("RPEPPI1()"), Value(kMain));
  KV_ESARES(Value(kMain), Value(50));
  KV_ESAGOAL(Value(kMain), Value("Main"));
  // The first binding's path has no rows and the search does not go on to the second, though that
  // one has both base and goal.
  EXPECT_EQ(map("RPEPPI1", 201), "");
}

TEST_F(StepMapTest, FirstMatchingRowOfEachTableWins) {
  KV_NEWR(Value("P()"), Value("A"));
  KV_ESAGOAL(Value(" a "), Value("first"));
  KV_ESAGOAL(Value("A"), Value("second"));
  KV_ESARES(Value("a"), Value(100));
  KV_ESARES(Value("A"), Value(0));
  KV_ESASTEP(Value("A"), Value("one"), Value(1), Value(5));
  KV_ESASTEP(Value("A"), Value("two"), Value(3), Value(9));
  // 104 less the first base 100 is 4, which lies in both 1 to 5 and 3 to 9, and the earlier step
  // wins. With the second base the line would be 104 and no step would match. Paths match trimmed
  // and in any case, while the output shows the binding's spelling.
  EXPECT_EQ(map("P", 104),
            "Called From:  Goal: first Step: one Resistance: A Line: 4 ( P() , 104 ) \r\n");
}

TEST_F(StepMapTest, StepTextIsKeptToAHundredCharacters) {
  KV_ESASTEP(Value(kMain), Value(std::string(120, 'x')), Value(1), Value(2));
  // Reads the newest row straight from the table, since the cut is made when the step is stored.
  const Value& row = runtime_state().esstep->list()->back();
  EXPECT_EQ(row[step_row::kText].text().size(), 100u);
  EXPECT_EQ(row[step_row::kFirst], Value(1));
  EXPECT_EQ(row[step_row::kLast], Value(2));
}

// Uses no fixture, so no KV_ON has run when the lookup is made.
TEST(StepMapEarly, BeforeKvOnTheLookupGivesNothing) {
  reset_process();
  EXPECT_EQ(KV_ESMAP(Value("RPEPPI1"), Value(201)), "");
}

}  // namespace
}  // namespace kv
