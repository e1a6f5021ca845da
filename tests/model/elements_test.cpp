/*
 * Checks the operations on the current element: the domain lists 1-based positions in KV_VARS, and
 * a 1-based cursor in system memory picks one entry. A typical test defines a small subshell,
 * selects and loads it so that its electrons become the domain, then moves, pushes, pops or
 * deletes and compares table, domain and cursor. Deletion has to keep all three in step, because
 * the stored positions shift when a record goes. Creating an element needs a selected path that
 * resolves.
 */
#include <gtest/gtest.h>

#include "model/model.h"
#include "tests/model/model_fixture.h"

namespace kv::testing {
namespace {

class ElementsTest : public ModelTest {
 protected:
  // Subshell A\S\SS with the given variables, selected and loaded.
  void loaded(const std::vector<std::string>& vars) {
    define("A", "S", "SS", vars);
    select("A", "S", "SS");
    KV_LOADSUBSHELL();
  }
  static std::vector<int64_t> ints(const Value& list) {
    std::vector<int64_t> out;
    for (const Value& v : *list.list()) out.push_back(v.int_or(-1));
    return out;
  }
};

// Two variables are loaded and two values pushed, so four records exist. Popping takes the last
// domain entry, giving 2, 1, Y! and X!: the pushed blocks go first, then the subshell's variables.
TEST_F(ElementsTest, StackPopsInReverseThenReachesTheSubshellsOwnElectrons) {
  loaded({"X", "Y"});
  KV_PUSH(Value(1));
  evaluate("KV_PUSH(2)");
  EXPECT_EQ(KV_AEC(), Value(4));
  EXPECT_EQ(var_field(3, electron::kName), Value("ANY_NAME"));
  EXPECT_EQ(var_field(3, electron::kType), Value(2));
  EXPECT_EQ(KV_POP(), Value(2));
  EXPECT_EQ(KV_POP(), Value(1));
  EXPECT_EQ(KV_POP(), Value("Y!"));
  EXPECT_EQ(KV_POP(), Value("X!"));
  EXPECT_TRUE(vars().empty());
  EXPECT_EQ(KV_ENUM(), Value(1));  // stays at 1 after the last entry went, naming nothing
  EXPECT_EQ(KV_EID(), Value(0));
  EXPECT_EQ(KV_POP(), Value(""));
  EXPECT_EQ(KV_EC(), Value(4));  // counters never go down
}

TEST_F(ElementsTest, FrontTakesTheFirstValueAndReloads) {
  loaded({});
  KV_PUSH(Value("A"));
  KV_PUSH(Value("B"));
  EXPECT_EQ(evaluate("KV_FRONT()"), Value("A"));
  // B was record 2. Taking A moves it down to position 1, which the domain must now name.
  EXPECT_EQ(domain(), (std::vector<int64_t>{1}));
  EXPECT_EQ(cursor(), 1);
  EXPECT_EQ(KV_EVALUE(), Value("B"));
  EXPECT_EQ(pub("ANY_NAME"), Value("<undeclared>"));  // data blocks are never published
  EXPECT_EQ(KV_FRONT(), Value("B"));
  EXPECT_EQ(KV_FRONT(), Value(""));  // empty: still reloads
  EXPECT_TRUE(domain().empty());
}

TEST_F(ElementsTest, DeletingTheCurrentElementMovesTheCursorBack) {
  struct Case {
    int64_t cursor;
    int64_t cursor_after;
    const char* current_after;
  } cases[] = {{3, 2, "B"}, {2, 1, "A"}, {1, 1, "B"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor);
    // Start each case from empty tables; otherwise the counts of 2 below would include records of
    // the case before.
    KV_ON();
    KV_NEWSERVER(Value("S"), Value("DATA"), Value("000"));
    modes(1, 1, 1);
    loaded({"A", "B", "C"});
    sysmem(sm::kElementCursor) = Value(c.cursor);
    KV_DAE();
    EXPECT_EQ(KV_AEC(), Value(2));
    EXPECT_EQ(vars().size(), 2u);
    EXPECT_EQ(cursor(), c.cursor_after);
    EXPECT_EQ(KV_ENAME(), Value(c.current_after));
  }
}

TEST_F(ElementsTest, PositionsAfterADeletionStillNameTheSameElectrons) {
  loaded({"A", "B", "C", "D"});
  // Deleting B through the second entry drops that entry and leaves 4, 3, 2, 1, 99. Positions
  // above 2 then go down by one, the remaining 2 becomes 0, and 1 and 99 stay.
  Value list = Value::list_of({Value(4), Value(2), Value(3), Value(2), Value(1), Value(99)});
  KV_SETDOMAIN(list);
  sysmem(sm::kElementCursor) = Value(2);  // B
  KV_DAE();
  // C and D moved down one place; the other entry for B names nothing; 99 still nothing.
  EXPECT_EQ(ints(list), (std::vector<int64_t>{3, 2, 0, 1, 99}));
  EXPECT_EQ(var_names(), (std::vector<std::string>{"A", "C", "D"}));
  std::vector<Value> seen;
  for (int i = 1; i <= 5; ++i) {
    // Read the names through the cursor, which shows that the renumbered entries still reach D, C
    // and A.
    sysmem(sm::kElementCursor) = Value(i);
    seen.push_back(KV_ENAME());
  }
  EXPECT_EQ(seen, (std::vector<Value>{Value("D"), Value("C"), Value(""), Value("A"), Value("")}));
}

TEST_F(ElementsTest, CursorMovesStopAtTheEndsAndStayAtZeroOnAnEmptyDomain) {
  // Nothing is loaded yet, so the domain is empty and a move has no entry to go to.
  for (auto move : {KV_GTFE, KV_GTLE, KV_GTNE, KV_GTPE}) {
    move();
    EXPECT_EQ(cursor(), 0);
  }
  loaded({"A", "B"});
  KV_GTPE();
  EXPECT_EQ(KV_ENUM(), Value(1));
  KV_GTLE();
  KV_GTNE();
  EXPECT_EQ(KV_ENUM(), Value(2));
  EXPECT_EQ(KV_EID(), Value(2));
  KV_GTFE();
  EXPECT_EQ(KV_ENAME(), Value("A"));
}

// KV_EID gives the domain entry as it stands, even 7 with a single record in the table, while name
// and value reads need an entry that names a record.
TEST_F(ElementsTest, WithoutACurrentElementReadsAreEmptyAndWritesChangeNothing) {
  loaded({"A"});
  Value before = var_field(1, electron::kValue);
  struct Case {
    Value domain;
    int64_t cursor;
    Value eid;
  } cases[] = {{Value::list_of({Value(1)}), 0, Value(0)},
               {Value::list_of({Value(0)}), 1, Value(0)},
               {Value::list_of({Value(7)}), 1, Value(7)}};  // beyond KV_VARS
  for (const Case& c : cases) {
    KV_SETDOMAIN(c.domain);
    // Set the cursor after KV_SETDOMAIN, because installing a domain puts it back to 0.
    sysmem(sm::kElementCursor) = Value(c.cursor);
    EXPECT_EQ(KV_EID(), c.eid);
    EXPECT_EQ(KV_ENAME(), Value(""));
    EXPECT_EQ(KV_EVALUE(), Value(""));
    KV_SEVALUE(Value("changed"));
    EXPECT_EQ(var_field(1, electron::kValue), before);
    EXPECT_EQ(vars().size(), 1u);
  }
  KV_DAE();  // the entry 7 goes, no record does
  EXPECT_EQ(vars().size(), 1u);
}

TEST_F(ElementsTest, TheInstalledDomainIsHeldByReference) {
  loaded({"A"});
  Value& mine = process().publics.declare("MYLIST");
  mine = Value::list_of({Value(1)});
  evaluate("KV_SETDOMAIN(MYLIST)");
  EXPECT_EQ(cursor(), 0);
  KV_CNELE(Value("NEW"), Value(1));
  EXPECT_EQ(ints(mine), (std::vector<int64_t>{1, 2}));  // the program's own list grew
  EXPECT_EQ(cursor(), 2);
  EXPECT_EQ(var_field(2, electron::kValue), Value("NULL"));
  KV_GTFE();
  // The cursor is on A at position 1. Removing it turns the list from 1, 2 into 1, since NEW moves
  // down from position 2.
  KV_DAE();
  EXPECT_EQ(ints(mine), (std::vector<int64_t>{1}));  // and shrank, now naming NEW
  EXPECT_EQ(KV_ENAME(), Value("NEW"));
  KV_CLOSEDOMAIN(Value());
  EXPECT_TRUE(domain().empty());
  EXPECT_EQ(ints(mine), (std::vector<int64_t>{1}));  // left as it was
}

TEST_F(ElementsTest, DeletingAllRemovesExactlyTheNamedRecordsInOnePass) {
  define("A", "S", "SS");
  for (int i = 1; i <= 9; ++i)
    KV_NEWVAR(Value(std::string("V").append(std::to_string(i))), Value(1), Value(i));
  // Deleting one by one with these numbers would go wrong: once V7 and V5 are gone, position 6
  // holds V8. The repeated 5 must also not cost a second record, and 0 and 42 name nothing.
  Value list = Value::list_of({Value(7), Value(5), Value(6), Value(5), Value(0), Value(42)});
  KV_SETDOMAIN(list);
  KV_DAAE();
  EXPECT_EQ(var_names(), (std::vector<std::string>{"V1", "V2", "V3", "V4", "V8", "V9"}));
  EXPECT_TRUE(domain().empty());
  EXPECT_EQ(cursor(), 0);
  EXPECT_EQ(ints(list), (std::vector<int64_t>{7, 5, 6, 5, 0, 42}));  // the old list as it was
  KV_DAAE();                                                         // empty domain: nothing
  EXPECT_EQ(vars().size(), 6u);
}

TEST_F(ElementsTest, CountersOnlyGrow) {
  loaded({"X", "Y", "Z"});
  KV_DAAE();
  EXPECT_TRUE(vars().empty());
  EXPECT_EQ(KV_EC(), Value(3));
  KV_NEWVAR(Value("W"), Value(1), Value(0));
  // Ids come from the counter and not from the table size, so the first record after three
  // deletions gets id 4 and no id is used twice.
  EXPECT_EQ(var_field(1, electron::kId), Value(4));
}

// KV_OEL opens a public list by its name. KV_AETL then appends the current entry, duplicates
// included, and KV_DEFL takes the current entry out again.
TEST_F(ElementsTest, NamedListsCollectAndDropPositions) {
  loaded({"A", "B"});
  Value& l = process().publics.declare("L");
  l = Value::new_list();
  KV_OEL(Value("L"));
  KV_AETL();  // A
  KV_GTNE();
  KV_AETL();  // B
  KV_AETL();
  KV_GTFE();
  KV_AETL();
  EXPECT_EQ(ints(l), (std::vector<int64_t>{1, 2, 2, 1}));
  KV_GTNE();
  // The cursor is on 2. The two 2s lie side by side, so a removal that steps on after erasing
  // would leave the second one.
  KV_DEFL();  // every occurrence, adjacent ones included
  EXPECT_EQ(ints(l), (std::vector<int64_t>{1, 1}));
  KV_CEL(Value());
  EXPECT_EQ(sysmem(sm::kOpenList), Value(0));
}

TEST_F(ElementsTest, NamedListErrorsNameTheProblemAndChangeNothing) {
  loaded({"A"});
  process().publics.set("NOTLIST", Value(5));
  struct Case {
    Value open;
    const char* words;
  } cases[] = {{Value(0), "No named list is open"},
               {Value("NOTLIST"), "NOTLIST"},
               {Value("UNDECLARED"), "UNDECLARED"}};
  for (const Case& c : cases) {
    for (void (*op)() : {KV_AETL, KV_DEFL}) {
      // A new handler for each pass starts with no errors and puts the previous handler back at
      // the end of the pass.
      ReturningHandler h;
      sysmem(sm::kOpenList) = c.open;
      op();
      ASSERT_EQ(h.errors.size(), 1u);
      EXPECT_NE(h.errors[0].description.text().find(c.words), std::string::npos);
    }
  }
  EXPECT_EQ(pub("NOTLIST"), Value(5));
}

TEST_F(ElementsTest, CreatingAnElementNeedsASelectedPathThatResolves) {
  define("A", "S", "SS");
  // With no handler installed, a run-time error reaches the test as RaisedError.
  EXPECT_THROW(KV_CNELE(Value("E"), Value(2)), RaisedError);  // nothing selected
  select("A", "S", "NOPE");
  {
    ReturningHandler h;
    KV_PUSH(Value(1));
    ASSERT_EQ(h.errors.size(), 1u);
    EXPECT_NE(h.errors[0].description.text().find("A\\S\\NOPE"), std::string::npos);
  }
  EXPECT_TRUE(vars().empty());
  EXPECT_TRUE(domain().empty());
  // The failed attempts must not use up an id either.
  EXPECT_EQ(KV_EC(), Value(0));
}

TEST_F(ElementsTest, SetDomainNeedsAList) {
  ReturningHandler h;
  // The handler returns, so the operation goes on after reporting; the domain must still be the
  // empty list it was.
  KV_SETDOMAIN(Value(3));
  EXPECT_EQ(h.errors.size(), 1u);
  EXPECT_TRUE(domain().empty());
}

}  // namespace
}  // namespace kv::testing
