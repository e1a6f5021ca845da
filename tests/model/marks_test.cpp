/*
 * Checks copying, moving and marking the variables of a whole subshell. The path is either given
 * in full or taken from the selection, and the effect is read back from the KV_VARS records and
 * from what a later load of each path brings in. Copies append records with new ids, moves change
 * the parent of existing records, and marks rewrite their names. Data blocks stay out of all
 * three, and so do the records of other servers.
 */
#include <gtest/gtest.h>

#include "model/model.h"
#include "tests/model/model_fixture.h"

namespace kv::testing {
namespace {

class MarksTest : public ModelTest {
 protected:
  // Source SRC\S\SS with variables A and B and a data block between them; empty DST\S\SS.
  void SetUp() override {
    ModelTest::SetUp();
    build();
  }
  // Leaves nothing selected, so a test that needs a selected source must call select itself.
  static void build() {
    define("SRC", "S", "SS");
    // A has a list as its value so that a copy can be seen to share it with the source.
    KV_NEWVAR(Value("A"), Value(1), Value::list_of({Value(1)}));
    KV_NEWVAR(Value("BLOCK"), Value(2), Value("b"));
    KV_NEWVAR(Value("B"), Value(1), Value("B!"));
    define("DST", "S", "SS");
  }
  // Wipes the model and builds it again, so that both forms of a call start with three records and
  // ids 1 to 3.
  static void fresh() {
    KV_ON();
    KV_NEWSERVER(Value("S1"), Value("DATA"), Value("000"));
    modes(1, 1, 1);
    build();
  }
  // Names of the variables that a load of the path publishes, in KV_VARS order.
  std::vector<std::string> loads(const std::string& a) {
    std::vector<std::string> out;
    select(a, "S", "SS");
    KV_LOADSUBSHELL();
    // The domain also holds data blocks, so the type decides what is listed. Positions count from
    // 1 and the table from 0, hence the subtraction. The call leaves its path selected and its
    // domain installed.
    for (int64_t p : domain()) {
      const Value& rec = vars()[static_cast<size_t>(p) - 1];
      if (rec[electron::kType] == Value(1)) out.push_back(rec[electron::kName].text());
    }
    return out;
  }
};

TEST_F(MarksTest, CopyAppendsNewVariablesAndSharesListValues) {
  for (const char* form : {"selected", "named"}) {
    SCOPED_TRACE(form);
    fresh();
    if (std::string(form) == "selected") {
      select("SRC", "S", "SS");
      KV_COPYTA(Value("DST"), Value("S"), Value("SS"));
    } else {
      evaluate("KV_ACOPYTA('SRC', 'S', 'SS', 'DST', 'S', 'SS')");
    }
    // Three records plus copies of A and B make five; BLOCK is not copied. The copies are records
    // 4 and 5 and belong to atom 2, which is DST.
    ASSERT_EQ(vars().size(), 5u);
    EXPECT_EQ(KV_EC(), Value(5));
    EXPECT_EQ(var_field(4, electron::kName), Value("A"));
    EXPECT_EQ(var_field(5, electron::kName), Value("B"));
    EXPECT_EQ(var_field(4, electron::kId), Value(4));
    EXPECT_EQ(var_field(4, electron::kAtom), Value(2));
    EXPECT_EQ(var_field(4, electron::kValue), var_field(1, electron::kValue));  // same list
    EXPECT_EQ(loads("DST"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(loads("SRC"), (std::vector<std::string>{"A", "B"}));
  }
}

TEST_F(MarksTest, CopyingASubshellIntoItselfCopiesEachVariableOnce) {
  // The appended copies match the source path too, so the copy must stop at the records that were
  // there when it began; otherwise it would go on copying its own output.
  KV_ACOPYTA(Value("SRC"), Value("S"), Value("SS"), Value("SRC"), Value("S"), Value("SS"));
  EXPECT_EQ(loads("SRC"), (std::vector<std::string>{"A", "B", "A", "B"}));
}

TEST_F(MarksTest, MoveReparentsWithoutNewRecords) {
  for (const char* form : {"selected", "named"}) {
    SCOPED_TRACE(form);
    fresh();
    if (std::string(form) == "selected") {
      select("SRC", "S", "SS");
      evaluate("KV_MOVETA('DST', 'S', 'SS')");
    } else {
      KV_AMOVETA(Value("SRC"), Value("S"), Value("SS"), Value("DST"), Value("S"), Value("SS"));
    }
    // No record is added and ids stay the same; A and B now just name DST as their parent.
    EXPECT_EQ(vars().size(), 3u);
    EXPECT_EQ(KV_EC(), Value(3));
    EXPECT_EQ(var_field(1, electron::kId), Value(1));
    EXPECT_EQ(loads("SRC"), std::vector<std::string>{});
    // Reads the domain that the load of SRC just above installed, so it has to come before the
    // load of DST.
    EXPECT_EQ(domain(), (std::vector<int64_t>{2}));  // the data block stayed behind
    EXPECT_EQ(loads("DST"), (std::vector<std::string>{"A", "B"}));
  }
}

// No handler is installed, so an error raised by one of these calls would end the test. A path
// that does not resolve, as source or destination, must leave the records unchanged.
TEST_F(MarksTest, UnresolvedPathsDoNothingQuietly) {
  KV_ACOPYTA(Value("SRC"), Value("S"), Value("SS"), Value("NOWHERE"), Value("S"), Value("SS"));
  KV_ACOPYTA(Value("NOWHERE"), Value("S"), Value("SS"), Value("DST"), Value("S"), Value("SS"));
  KV_AMOVETA(Value("SRC"), Value("S"), Value("X"), Value("DST"), Value("S"), Value("SS"));
  KV_ADDMARK(Value("M_"), Value("SRC"), Value("S"), Value("X"));
  EXPECT_EQ(var_names(), (std::vector<std::string>{"A", "BLOCK", "B"}));
  EXPECT_EQ(loads("SRC"), (std::vector<std::string>{"A", "B"}));
}

TEST_F(MarksTest, CopyOrMoveFromAnUnselectedPathIsARunTimeError) {
  for (void (*op)(const Value&, const Value&, const Value&) : {KV_COPYTA, KV_MOVETA}) {
    // The destination exists, but nothing was selected, so there is no source path.
    EXPECT_THROW(op(Value("DST"), Value("S"), Value("SS")), RaisedError);
  }
  EXPECT_EQ(vars().size(), 3u);
}

TEST_F(MarksTest, MarkingPrefixesTrimmedNamesAndLoadsPublishThem) {
  // Blanks around the mark and the path parts are dropped, and letter case in the path does not
  // matter.
  KV_ADDMARK(Value(" X_ "), Value(" src "), Value(" S"), Value("ss "));
  EXPECT_EQ(var_names(), (std::vector<std::string>{"X_A", "BLOCK", "X_B"}));
  // A stored name with blanks is trimmed before the mark goes in front, giving Y_X_A with no gap
  // inside.
  vars()[0][electron::kName] = Value("  X_A ");
  KV_ADDMARK(Value("Y_"), Value("SRC"), Value("S"), Value("SS"));
  EXPECT_EQ(var_names(), (std::vector<std::string>{"Y_X_A", "BLOCK", "Y_X_B"}));
  EXPECT_EQ(loads("SRC"), (std::vector<std::string>{"Y_X_A", "Y_X_B"}));
  EXPECT_EQ(pub("Y_X_B"), Value("B!"));
}

TEST_F(MarksTest, MarkingAVariableRecordWithoutANameFieldGivesItTheMark) {
  // A program-made record of the source subshell that ends at the type field.
  vars().push_back(Value::list_of({Value(1), Value(1), Value(1), Value(1), Value(9), Value(1)}));
  KV_ADDMARK(Value("M_"), Value("SRC"), Value("S"), Value("SS"));
  EXPECT_EQ(var_names(), (std::vector<std::string>{"M_A", "BLOCK", "M_B", "M_"}));
}

TEST_F(MarksTest, MarksMatchTheAtomExactlyWhileCopiesMatchByPrefix) {
  KV_ON();
  KV_NEWSERVER(Value("S"), Value("DATA"), Value("000"));
  modes(1, 1, 1);
  // DATA1 is defined first on purpose: a prefix search for DATA meets it before the exact DATA.
  define("DATA1", "S", "SS", {"ONE"});
  define("DATA", "S", "SS", {"PLAIN"});
  KV_ADDMARK(Value("M_"), Value("DATA"), Value("S"), Value("SS"));
  EXPECT_EQ(var_names(), (std::vector<std::string>{"ONE", "M_PLAIN"}));
  KV_ACOPYTA(Value("DATA"), Value("S"), Value("SS"), Value("DATA"), Value("S"), Value("SS"));
  // Both paths resolve to DATA1, the first atom that begins with DATA.
  EXPECT_EQ(var_names(), (std::vector<std::string>{"ONE", "M_PLAIN", "ONE"}));
}

TEST_F(MarksTest, OnlyTheActiveServersRecordsTakePart) {
  // The new server becomes the active one, so OTHER and THEIRS belong to it and SRC cannot be
  // found from there.
  KV_NEWSERVER(Value("S2"), Value("DATA"), Value("000"));
  modes(1, 1, 1);
  define("OTHER", "S", "SS", {"THEIRS"});
  // Server 2's atom 1 shares ids with server 1's SRC path; its variables stay out.
  KV_ACOPYTA(Value("SRC"), Value("S"), Value("SS"), Value("OTHER"), Value("S"), Value("SS"));
  // Three records of server 1 plus THEIRS: the copy added nothing.
  EXPECT_EQ(vars().size(), 4u);
  set_active_server(1);
  KV_ADDMARK(Value("M_"), Value("SRC"), Value("S"), Value("SS"));
  EXPECT_EQ(var_names(), (std::vector<std::string>{"M_A", "BLOCK", "M_B", "THEIRS"}));
}

}  // namespace
}  // namespace kv::testing
