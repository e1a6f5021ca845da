/*
 * Exercises record files kept inside the variable table. The variables of one subshell describe a
 * file's fields through their names, and each electron of another subshell is a record holding a
 * list with one value per field. KV_NVDF registers such a file, KV_OVDF opens it, and the cursor
 * moves pick the current record. KV_LR copies that record into publics named after the fields and
 * KV_UR writes them back, so moving alone loads nothing. Several tests edit the table behind the
 * open file to check that record numbers still lead to the right electrons.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "model/model.h"
#include "runtime/state_cache.h"
#include "tests/model/model_fixture.h"

namespace kv::testing {
namespace {

class VdfTest : public ModelTest {
 protected:
  // PEOPLE: fields in F\D\FIELDS, records in F\D\ROWS. PETS: fields in G\D\FIELDS, records in
  // G\D\ROWS.
  void SetUp() override {
    // Has to come first: it creates server S1 and sets the flags under which the definition calls
    // below add data. The three field variables made here are counted on later, so a table without
    // records has size 3 and one with a single record has size 4.
    ModelTest::SetUp();
    define("F", "D", "FIELDS");
    KV_NEWVAR(Value("NAME_C_20"), Value(1), Value());
    KV_NEWVAR(Value("AGE_N_3"), Value(1), Value());
    KV_NEWSUBSHELL(Value("ROWS"));
    define("G", "D", "FIELDS");
    KV_NEWVAR(Value("KIND_C_8"), Value(1), Value());
    KV_NEWSUBSHELL(Value("ROWS"));
    KV_NVDF(Value("PEOPLE"), Value("F"), Value("D"), Value("FIELDS"), Value("F"), Value("D"),
            Value("ROWS"));
    KV_NVDF(Value("PETS"), Value("G"), Value("D"), Value("FIELDS"), Value("G"), Value("D"),
            Value("ROWS"));
  }
  // Gives each open field as name/type/length, so NAME_C_20 reads NAME/C/20. Indexing a Value
  // counts from 1, while a List such as vars() counts from 0.
  static std::vector<std::string> field_names() {
    std::vector<std::string> out;
    for (const Value& f : *sysmem(sm::kVdfFields).list())
      out.push_back(f[1].text() + "/" + f[2].text() + "/" + f[3].text());
    return out;
  }
  // Opens PEOPLE with the given rows (name, age).
  static void people(const std::vector<std::pair<std::string, int>>& rows) {
    // KV_ADDNR makes the new record current and KV_UR stores the publics into the current record,
    // so the three steps must keep this order for each row. Afterwards the last row is the current
    // record.
    KV_OVDF(Value("PEOPLE"));
    for (const auto& [name, age] : rows) {
      KV_ADDNR();
      process().publics.set("NAME", Value(name));
      process().publics.set("AGE", Value(age));
      KV_UR();
    }
  }
  // A cursor of 0 means that no record is current; -1 would show that the call did not give an
  // integer.
  static int64_t rn() { return KV_GRN().int_or(-1); }
  static int64_t rc() { return KV_GRC().int_or(-1); }
};

TEST_F(VdfTest, OpeningReadsTheFieldsAndANewRecordHoldsEmptyValues) {
  evaluate("KV_OVDF('PEOPLE')");
  EXPECT_EQ(field_names(), (std::vector<std::string>{"NAME/C/20", "AGE/N/3"}));
  EXPECT_EQ(KV_GAVDFNAME(), Value("PEOPLE"));
  EXPECT_EQ(rn(), 0);
  EXPECT_EQ(rc(), 0);
  KV_ADDNR();
  EXPECT_EQ(rn(), 1);
  EXPECT_EQ(rc(), 1);
  // A new record goes to the end of the table. Its type is 2 and its value is a list that starts
  // with empty text for the C field and 0 for the N field.
  const Value& rec = vars().back();
  EXPECT_EQ(rec[electron::kName], Value("DATA_BLOCK"));
  EXPECT_EQ(rec[electron::kType], Value(2));
  EXPECT_EQ(rec[electron::kValue][1], Value(""));
  EXPECT_EQ(rec[electron::kValue][2], Value(0));
  KV_LR();
  EXPECT_EQ(pub("NAME"), Value(""));
  EXPECT_EQ(pub("AGE"), Value(0));
  // Three field variables from SetUp plus the new record.
  EXPECT_EQ(KV_EC(), Value(4));
}

TEST_F(VdfTest, WritingBackAndLoadingRoundTrip) {
  people({{"ANN", 30}, {"BOB", 40}});
  // The cursor is still on BOB, the last row added, so it must go back before ANN can be loaded.
  KV_GOTOFR();
  KV_LR();
  EXPECT_EQ(pub("NAME"), Value("ANN"));
  EXPECT_EQ(pub("AGE"), Value(30));
  KV_GOTONR();
  KV_LR();
  EXPECT_EQ(pub("NAME"), Value("BOB"));
}

TEST_F(VdfTest, ReopeningTheOpenFileOrAPrefixOfItsNameChangesNothing) {
  people({{"ANN", 30}});
  // PEO is enough to be taken for the open PEOPLE. Opening again must not append the fields a
  // second time, move the cursor or add an area.
  for (const char* name : {"PEOPLE", "PEO", ""}) {
    KV_OVDF(Value(name));
    EXPECT_EQ(field_names().size(), 2u);
    EXPECT_EQ(rn(), 1);
  }
  EXPECT_EQ(fw_table(runtime_state().areas).size(), 1u);
}

TEST_F(VdfTest, ASecondFileWithoutClosingAddsItsFields) {
  KV_SAREA(Value(3));
  KV_OVDF(Value("PEOPLE"));
  KV_OVDF(Value("PETS"));
  // Opening PETS appends to the field list instead of replacing it: two fields of PEOPLE, then one
  // of PETS. The single close below clears them all, together with the area number and file name.
  EXPECT_EQ(field_names(), (std::vector<std::string>{"NAME/C/20", "AGE/N/3", "KIND/C/8"}));
  const List& areas = fw_table(runtime_state().areas);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[1][area::kNumber], Value(3));
  EXPECT_EQ(areas[1][area::kFile], Value("PETS"));
  KV_CVDF();
  EXPECT_EQ(KV_GAVDFNAME(), Value(""));
  EXPECT_EQ(KV_GAANUM(), Value(0));
  EXPECT_TRUE(field_names().empty());
}

TEST_F(VdfTest, DeletingRecordOneLeavesTheCursorAtZero) {
  people({{"ANN", 1}, {"BOB", 2}, {"CID", 3}});
  KV_GOTOFR();
  // Deleting steps the cursor back by one. From record 1 it lands on 0, so a move is needed before
  // the next load, and that move reaches BOB, now record 1. Deleting CID as record 2 then leaves
  // the cursor on 1.
  KV_DELTR();
  EXPECT_EQ(rc(), 2);
  EXPECT_EQ(rn(), 0);
  KV_GOTONR();
  KV_LR();
  EXPECT_EQ(pub("NAME"), Value("BOB"));
  KV_GOTOLR();
  KV_DELTR();
  EXPECT_EQ(rn(), 1);
  EXPECT_EQ(rc(), 1);
}

TEST_F(VdfTest, RecordMovesStopAtTheEnds) {
  people({{"A", 1}, {"B", 2}, {"C", 3}});
  // Starts on record 3, where people() leaves the cursor. Next at 3 and previous at 1 stay put.
  struct Step {
    void (*move)();
    int64_t cursor;
  } steps[] = {{KV_GOTONR, 3}, {KV_GOTOPR, 2}, {KV_GOTOFR, 1},
               {KV_GOTOPR, 1}, {KV_GOTOLR, 3}, {KV_GOTONR, 3}};
  for (const Step& s : steps) {
    s.move();
    EXPECT_EQ(rn(), s.cursor);
  }
}

TEST_F(VdfTest, WithNoRecordsMovesLoadsAndDeletesDoNothing) {
  KV_OVDF(Value("PEOPLE"));
  process().publics.set("NAME", Value("kept"));
  // The cursor must stay at 0 for each operation, the public NAME must not be overwritten by a
  // load, and the table must keep just the three field variables.
  for (void (*op)() : {KV_GOTOFR, KV_GOTOLR, KV_GOTONR, KV_GOTOPR, KV_LR, KV_UR, KV_DELTR}) {
    op();
    EXPECT_EQ(rn(), 0);
  }
  EXPECT_EQ(pub("NAME"), Value("kept"));
  EXPECT_EQ(vars().size(), 3u);
}

TEST_F(VdfTest, SearchesFindTheFirstMatchAndGoOnFromIt) {
  people({{"ANN", 30}, {"BOB", 40}, {"CID", 30}, {"DAN", 50}});
  // Each search starts again at record 1 wherever the cursor stands: the fourth case finds BOB at
  // 2 although the third ended at 4. In the third case BOB passes the age test but is ruled out by
  // name, and CID is too young, which leaves DAN.
  struct Case {
    const char* condition;
    bool found;
    int64_t cursor;
    const char* name_loaded;
  } cases[] = {
      {"AGE = 30", true, 1, "ANN"},
      {"NAME = 'DAN'", true, 4, "DAN"},
      {"AGE > 35 .AND. NAME != 'BOB'", true, 4, "DAN"},
      {"NAME = 'X' .OR. AGE = 40", true, 2, "BOB"},
      {".NOT. AGE < 45", true, 4, "DAN"},
      {"NAME = 'NOBODY'", false, 4, "DAN"},  // last record current and loaded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    KV_SEARABOUT(Value(c.condition));
    EXPECT_EQ(KV_TAR(), Value(c.found));
    EXPECT_EQ(rn(), c.cursor);
    EXPECT_EQ(pub("NAME"), Value(c.name_loaded));
  }
  // The first search stops on ANN. Going on starts after the current record and so finds CID at 3;
  // going on once more finds nothing, since DAN is 50.
  evaluate("KV_SEARABOUT('AGE = 30')");
  evaluate("KV_SEAROTHER()");
  EXPECT_EQ(KV_TAR(), Value(true));
  EXPECT_EQ(rn(), 3);
  KV_SEAROTHER();
  EXPECT_EQ(KV_TAR(), Value(false));
  KV_SEARABOUT(Value("NAME = 'DAN'"));
  KV_SEAROTHER();  // at the last record: not found at once
  EXPECT_EQ(KV_TAR(), Value(false));
  EXPECT_EQ(rn(), 4);
}

TEST_F(VdfTest, SearchingAFileWithoutRecordsFindsNothing) {
  KV_OVDF(Value("PEOPLE"));
  EXPECT_EQ(KV_TAR(), Value(false));  // before any search
  KV_SEARABOUT(Value("AGE = 1"));
  EXPECT_EQ(KV_TAR(), Value(false));
  EXPECT_EQ(rn(), 0);
  // The condition is stored even when there is no record to test it on.
  EXPECT_EQ(sysmem(sm::kVdfCondition), Value("AGE = 1"));
}

TEST_F(VdfTest, AConditionThatIsNotLogicalIsARunTimeError) {
  people({{"ANN", 30}, {"BOB", 40}});
  EXPECT_THROW(KV_SEARABOUT(Value("AGE + 1")), RaisedError);
  // With a handler that returns, the search has to end by itself. Both records would give text
  // instead of a logical value, so a second error would mean that it went on to BOB.
  ReturningHandler h;
  KV_SEARABOUT(Value("NAME"));
  ASSERT_EQ(h.errors.size(), 1u);  // reported once, the search stops
  EXPECT_NE(h.errors[0].description.text().find("NAME"), std::string::npos);
  EXPECT_EQ(KV_TAR(), Value(false));
}

TEST_F(VdfTest, RecordsAreEveryElectronOfTheDataSubshell) {
  KV_NEWSERVER(Value("S2"), Value("DATA"), Value("000"));
  set_active_server(1);
  people({{"ANN", 30}});
  // Any type, any server: a variable placed in ROWS by hand counts as a record too.
  vars().push_back(Value::list_of(
      {Value(2), Value(1), Value(1), Value(2), Value(99), Value(1), Value("STRAY"), Value("x")}));
  // Opening a file that is already open changes nothing, so without this close the records would
  // not be counted again and STRAY would be missed.
  KV_CVDF();
  KV_OVDF(Value("PEOPLE"));
  EXPECT_EQ(rc(), 2);
}

// Records are found by number through an index of the data subshell's electrons: every edit
// of KV_VARS that changes which electron is record n must show in what loading record n gives.
struct RecordEditCase {
  // Also becomes the suffix of the generated test name, so it must be unique and hold only
  // letters, digits and underscores.
  const char* name;
  std::function<void()> edit;      // run after ANN, BOB, CID are records 1 to 3 and all were loaded
  std::vector<std::string> names;  // NAME loaded from records 1, 2, ... afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RecordEditCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const RecordEditCase& c, std::ostream* os) { *os << c.name; }

class RecordIndexTest : public VdfTest, public ::testing::WithParamInterface<RecordEditCase> {};

TEST_P(RecordIndexTest, LoadingByNumberFollowsTheTable) {
  // Electrons of another subshell before the records, so positions and numbers differ.
  define("H", "D", "OTHER", {"X1", "X2"});
  // Three field variables and X1, X2 come first, so ANN is record 1 but stands at position 6 of
  // the table.
  people({{"ANN", 1}, {"BOB", 2}, {"CID", 3}});
  for (int n = 1; n <= 3; ++n) {  // the index has seen every record
    KV_GOTOFR();
    for (int k = 1; k < n; ++k) KV_GOTONR();
    KV_LR();
  }
  GetParam().edit();
  std::vector<std::string> names;
  // Bounds the loop below, so that a cursor that never reaches the last record fails the test
  // instead of hanging it.
  const size_t count = vars().size();  // more than enough moves; they stop at the last record
  KV_GOTOFR();
  for (size_t k = 0; k < count && rn() > 0; ++k) {
    KV_LR();
    names.push_back(pub("NAME").text_or_empty());
    // Moving on from the last record stays there, so without this break its name would be
    // collected again.
    if (rn() == rc()) break;
    KV_GOTONR();
  }
  EXPECT_EQ(names, GetParam().names);
}

// Gives the position counted from 1, as the domain expects, of the electron whose first list entry
// is the name, or 0 if none fits. The list check skips variables with plain values, such as X1.
size_t position_of(const std::string& name) {
  const List& v = *process().publics.get("KV_VARS").list();
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i][electron::kValue].is_list() && v[i][electron::kValue][1] == Value(name)) return i + 1;
  return 0;
}

INSTANTIATE_TEST_SUITE_P(
    Edits, RecordIndexTest,
    ::testing::Values(RecordEditCase{"DeleteTheMiddleRecord",
                                     [] {
                                       KV_GOTOFR();
                                       KV_GOTONR();
                                       KV_DELTR();
                                     },
                                     {"ANN", "CID"}},
                      // The table is as long as before once DAN is added: only the erasure
                      // tells.
                      RecordEditCase{"EraseAnElectronBeforeTheRecordsThenAddOne",
                                     [] {
                                       // Position 1 is the variable NAME_C_20; the open file has
                                       // already read its fields, so it can go. The table shrinks
                                       // from 8 to 7 and DAN brings it back to 8, while ANN has
                                       // moved from position 6 to 5. Comparing sizes alone would
                                       // miss this.
                                       KV_SETDOMAIN(Value::list_of({Value(1)}));
                                       KV_DAAE();
                                       KV_ADDNR();
                                       process().publics.set("NAME", Value("DAN"));
                                       KV_UR();
                                     },
                                     {"ANN", "BOB", "CID", "DAN"}},
                      RecordEditCase{"EraseARecordThroughTheDomain",
                                     [] {
                                       KV_SETDOMAIN(Value::list_of({Value(position_of("ANN"))}));
                                       KV_DAAE();
                                       // The electron was erased through the domain and not by
                                       // KV_DELTR, so the test sets the record count to the two
                                       // that remain.
                                       sysmem(sm::kVdfCount) = Value(2);
                                     },
                                     {"BOB", "CID"}},
                      RecordEditCase{"AddARecordAfterTheOthers",
                                     [] {
                                       // The index already covers three records here; DAN must
                                       // still be reachable as record 4.
                                       KV_ADDNR();
                                       process().publics.set("NAME", Value("DAN"));
                                       KV_UR();
                                     },
                                     {"ANN", "BOB", "CID", "DAN"}},
                      RecordEditCase{
                          "ReplaceTheTable",
                          [] {
                            // The erasure happens in a copy, which then takes the place of the
                            // whole table as a new list object. BOB stands at position 7, and the
                            // - 1 turns that into the offset 6 from begin().
                            List copy = *process().publics.get("KV_VARS").list();
                            copy.erase(copy.begin() + static_cast<long>(position_of("BOB")) - 1);
                            process().publics.set("KV_VARS", Value(std::make_shared<List>(copy)));
                            sysmem(sm::kVdfCount) = Value(2);
                          },
                          {"ANN", "CID"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VdfTest, VariablesMovedIntoTheDataSubshellBecomeRecords) {
  define("H", "D", "MORE", {"NAME"});  // a variable named NAME, valued nothing
  people({{"ANN", 1}});
  // Loads ANN by number before the move, so that a lookup made for the old table could give a
  // wrong answer afterwards.
  KV_GOTOFR();
  KV_LR();
  // The moved variable lies before ANN in KV_VARS, so it becomes record 1 and ANN record 2.
  KV_AMOVETA(Value("H"), Value("D"), Value("MORE"), Value("F"), Value("D"), Value("ROWS"));
  sysmem(sm::kVdfCount) = Value(2);
  // Overwrites the ANN loaded above, so the last check can pass only if record 2 is really loaded
  // again.
  process().publics.set("NAME", Value("none"));
  KV_GOTOLR();
  KV_LR();
  EXPECT_EQ(pub("NAME"), Value("ANN"));
}

TEST_F(VdfTest, FailuresNameWhatWasWrongAndChangeNothing) {
  people({{"ANN", 30}});
  {
    ReturningHandler h;
    KV_OVDF(Value("NOSUCH"));
    KV_CVDF();
    KV_ADDNR();  // nothing open
    // Two errors from three calls: the unknown name and the add with nothing open. Closing reports
    // nothing.
    ASSERT_EQ(h.errors.size(), 2u);
    EXPECT_NE(h.errors[0].description.text().find("NOSUCH"), std::string::npos);
    EXPECT_NE(h.errors[1].description.text().find("open"), std::string::npos);
  }
  EXPECT_EQ(fw_table(runtime_state().areas).size(), 1u);
  EXPECT_EQ(vars().size(), 4u);
  KV_OVDF(Value("PEOPLE"));
  KV_GOTOFR();
  process().publics.set("NAME", Value("ZED"));
  process().publics.set("AGE", Value(31));
  KV_UR();
  // NOROWS was never defined. Registering and opening the file still succeed and give 0 records;
  // the unresolved path is reported only when a record is added, and the table keeps its size of
  // 4.
  KV_NVDF(Value("MISSING"), Value("F"), Value("D"), Value("FIELDS"), Value("F"), Value("D"),
          Value("NOROWS"));
  KV_OVDF(Value("MISSING"));
  EXPECT_EQ(rc(), 0);
  ReturningHandler h;
  KV_ADDNR();  // the data path does not resolve
  ASSERT_EQ(h.errors.size(), 1u);
  EXPECT_NE(h.errors[0].description.text().find("MISSING"), std::string::npos);
  EXPECT_EQ(vars().size(), 4u);
}

TEST_F(VdfTest, WritingBackAVanishedFieldVariableKeepsTheField) {
  people({{"ANN", 30}});
  process().publics.set("NAME", Value("ZED"));
  // Fields named after variables never declared: the write-back reports and keeps them.
  sysmem(sm::kVdfFields).list()->push_back(Value::list_of({Value("GONE"), Value("C"), Value("1")}));
  // Installed before the write-back so that KV_UR carries on after the error. NAME is still
  // stored, GONE is reported once, and the record keeps two values instead of gaining a third.
  ReturningHandler h;
  KV_UR();
  ASSERT_EQ(h.errors.size(), 1u);
  EXPECT_NE(h.errors[0].description.text().find("GONE"), std::string::npos);
  const Value& values = vars().back()[electron::kValue];
  EXPECT_EQ(values[1], Value("ZED"));
  EXPECT_EQ(values.size(), 2u);
}

TEST_F(VdfTest, MalformedAndUnknownFieldDescriptions) {
  define("H", "D", "FIELDS");
  KV_NEWVAR(Value("NOUNDERSCORE"), Value(1), Value());
  KV_NEWVAR(Value("WHEN_D_8"), Value(1), Value());
  KV_NEWVAR(Value("QTY_n_5"), Value(1), Value());
  KV_NEWSUBSHELL(Value("ROWS"));
  KV_NVDF(Value("ODD"), Value("H"), Value("D"), Value("FIELDS"), Value("H"), Value("D"),
          Value("ROWS"));
  // Must be in place before opening, so that the bad name is reported and the remaining fields are
  // still read. WHEN_D_8 and QTY_n_5 are kept as spelled, and a new record gives them nil and 0:
  // the lower-case n gets the same empty value as N.
  ReturningHandler h;
  KV_OVDF(Value("ODD"));
  ASSERT_EQ(h.errors.size(), 1u);
  EXPECT_NE(h.errors[0].description.text().find("NOUNDERSCORE"), std::string::npos);
  EXPECT_EQ(field_names(), (std::vector<std::string>{"WHEN/D/8", "QTY/n/5"}));
  KV_ADDNR();
  const Value& values = vars().back()[electron::kValue];
  ASSERT_EQ(values.size(), 2u);  // one entry per field, aligned
  EXPECT_TRUE(values[1].is_nil());
  EXPECT_EQ(values[2], Value(0));
}

TEST_F(VdfTest, TraceScreens) {
  // Starts after SetUp, so only the two calls below are captured. Opening prints the name, type
  // and length of each field on lines of their own, each with a trailing space.
  ConsoleCapture cap;
  KV_NVDF(Value("T"), Value("F"), Value("D"), Value("FIELDS"), Value("F"), Value("D"),
          Value("ROWS"));
  KV_OVDF(Value("T"));
  EXPECT_EQ(cap.lines,
            (std::vector<std::string>{" Creating New Virtual Data File...", "", "",
                                      "     File Name :T", "     Details in :F D FIELDS",
                                      "     Data in :F D ROWS", " Open Virtual Data File...", "  T",
                                      "     Details :", "NAME ", "C ", "20 ", "AGE ", "N ", "3 "}));
}

}  // namespace
}  // namespace kv::testing
