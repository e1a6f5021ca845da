/*
 * Tests the definition calls and the loading and uploading of the selected subshell. KV_NEWATOM,
 * KV_NEWSHELL, KV_NEWSUBSHELL and KV_NEWVAR append rows to tables in the runtime state, taking
 * parent ids from the active server's counters, while the modes decide which tables a call
 * reaches. KV_SELECT stores three names; KV_LOADSUBSHELL resolves them to a subshell, publishes
 * its variables and lists its rows in the domain. KV_UPLOADSUBSHELL goes the other way, storing
 * the current values in the rows and emptying the domain.
 */
#include <gtest/gtest.h>

#include "model/model.h"
#include "runtime/state_cache.h"
#include "tests/model/model_fixture.h"

namespace kv::testing {
namespace {

using AtomsTest = ModelTest;

// SS follows A2, so it gets atom 2, yet shell 1, which was made under A1: a new atom does not
// reset the shell counter. A definition out of order therefore joins parents that were not defined
// together.
TEST_F(AtomsTest, ParentsComeFromTheCountersNotFromNames) {
  KV_NEWATOM(Value("A1"));
  KV_NEWSHELL(Value("S1"));
  KV_NEWATOM(Value("A2"));
  KV_NEWSUBSHELL(Value("SS"));  // new atom's id with the old shell's id
  KV_NEWVAR(Value("V"), Value(1), Value(7));
  EXPECT_EQ(table(runtime_state().atoms).size(), 2u);
  const Value& ss = table(runtime_state().subshells)[0];
  EXPECT_EQ(ss[subshell::kServer].int_or(), 1);
  EXPECT_EQ(ss[subshell::kAtom].int_or(), 2);
  EXPECT_EQ(ss[subshell::kShell].int_or(), 1);
  EXPECT_EQ(ss[subshell::kId].int_or(), 1);
  EXPECT_EQ(ss[subshell::kName].text(), "SS");
  const Value& v = vars()[0];
  EXPECT_EQ(v[electron::kAtom].int_or(), 2);
  EXPECT_EQ(v[electron::kShell].int_or(), 1);
  EXPECT_EQ(v[electron::kSubshell].int_or(), 1);
  EXPECT_EQ(v[electron::kId].int_or(), 1);
  EXPECT_EQ(v[electron::kType].int_or(), 1);
  EXPECT_EQ(v[electron::kValue].int_or(), 7);
}

TEST_F(AtomsTest, IdsAreNumberedPerServer) {
  define("A", "S", "SS", {"X"});
  KV_NEWSERVER(Value("S2"), Value("DATA"), Value("000"));
  define("B", "T", "TT", {"Y"});
  // Both servers' rows share one table, so the second server's atom is at index 1 while its own id
  // starts again at 1.
  const Value& second = table(runtime_state().atoms)[1];
  EXPECT_EQ(second[atom::kServer].int_or(), 2);
  EXPECT_EQ(second[atom::kId].int_or(), 1);
  EXPECT_EQ(vars()[1][electron::kId].int_or(), 1);
}

// What each data call creates under each mode: counts of new atoms, shells, subshells,
// electrons, vessel atoms and reaction items.
struct ModeCase {
  const char* call;
  // The three arguments of modes, in that order.
  int flag, flag2, flag3;
  // Expected sizes of whole tables, not differences: KV_ON starts each case with empty tables.
  size_t atoms, shells, subshells, vars, vsatoms, ritems;
};

TEST_F(AtomsTest, DefinitionModeTable) {
  // Each row reads as call, three modes, six sizes. For example KV_NEWATOM under 2,1,1 leaves the
  // atoms empty and adds one vessel atom, and under 1,2,1 adds one reaction item. KV_NEWSHELL
  // differs under 1,2,1, where it adds both a shell and an item.
  const ModeCase cases[] = {
      {"KV_NEWATOM('N')", 1, 1, 1, 1, 0, 0, 0, 0, 0},
      {"KV_NEWATOM('N')", 2, 1, 1, 0, 0, 0, 0, 1, 0},
      {"KV_NEWATOM('N')", 1, 2, 1, 0, 0, 0, 0, 0, 1},  // reaction mode: only the item
      {"KV_NEWATOM('N')", 3, 2, 1, 0, 0, 0, 0, 0, 1},
      {"KV_NEWATOM('N')", 4, 2, 1, 0, 0, 0, 0, 0, 0},
      {"KV_NEWATOM('N')", 4, 3, 2, 0, 0, 0, 0, 0, 0},
      {"KV_NEWATOM('N')", 1, 3, 3, 0, 0, 0, 0, 0, 0},
      {"KV_NEWSHELL('N')", 1, 1, 1, 0, 1, 0, 0, 0, 0},
      {"KV_NEWSHELL('N')", 1, 2, 1, 0, 1, 0, 0, 0, 1},  // both: a shell and an item
      {"KV_NEWSHELL('N')", 3, 2, 1, 0, 0, 0, 0, 0, 1},
      {"KV_NEWSHELL('N')", 2, 1, 1, 0, 0, 0, 0, 0, 0},
      {"KV_NEWSHELL('N')", 4, 2, 1, 0, 0, 0, 0, 0, 0},
      {"KV_NEWSUBSHELL('N')", 1, 1, 1, 0, 0, 1, 0, 0, 0},
      {"KV_NEWSUBSHELL('N')", 1, 2, 1, 0, 0, 1, 0, 0, 0},  // never a reaction item
      {"KV_NEWSUBSHELL('N')", 2, 1, 1, 0, 0, 0, 0, 0, 0},
      {"KV_NEWVAR('N', 1, 0)", 1, 3, 4, 0, 0, 0, 1, 0, 0},  // ignores KV_FLAG2 and KV_FLAG3
      {"KV_NEWVAR('N', 1, 0)", 2, 1, 1, 0, 0, 0, 0, 0, 0},
      {"KV_NEWVESSEL('N')", 1, 2, 1, 0, 0, 0, 0, 0, 1},
      {"KV_NEWVESSEL('N')", 4, 2, 1, 0, 0, 0, 0, 0, 0},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " flags " + std::to_string(c.flag) + "," +
                 std::to_string(c.flag2) + "," + std::to_string(c.flag3));
    KV_ON();
    KV_NEWSERVER(Value("S"), Value("DATA"), Value("000"));
    // The vessel and the reaction are made in plain data mode first, so that vessel atoms and
    // reaction items have a parent when the mode of the case takes over.
    modes(1, 1, 1);
    KV_NEWVESSEL(Value("V"));
    KV_NEWREACTION(Value("R"));
    modes(c.flag, c.flag2, c.flag3);
    // Evaluating a text lets one table hold calls with different procedures and argument counts.
    evaluate(c.call);
    auto& fwc = runtime_state();
    EXPECT_EQ(table(fwc.atoms).size(), c.atoms);
    EXPECT_EQ(table(fwc.shells).size(), c.shells);
    EXPECT_EQ(table(fwc.subshells).size(), c.subshells);
    EXPECT_EQ(table(fwc.vars).size(), c.vars);
    EXPECT_EQ(table(fwc.vsatoms).size(), c.vsatoms);
    EXPECT_EQ(table(fwc.ritems).size(), c.ritems);
  }
}

TEST_F(AtomsTest, ReactionItemsCarryTheirKind) {
  KV_NEWREACTION(Value("R"));
  modes(1, 2, 1);
  KV_NEWATOM(Value("A"));
  KV_NEWSHELL(Value("S"));
  const List& items = table(runtime_state().ritems);
  ASSERT_EQ(items.size(), 2u);
  // The kind is what tells the items apart, as atoms and shells of a reaction share one table in
  // the order of their calls.
  EXPECT_EQ(items[0][ritem::kType].int_or(), ritem::kAtom);
  EXPECT_EQ(items[0][ritem::kName].text(), "A");
  EXPECT_EQ(items[1][ritem::kType].int_or(), ritem::kShell);
  EXPECT_EQ(items[1][ritem::kReaction].int_or(), 1);
}

// One log for both completion functions, which have no state of their own. It outlives a test, so
// the test clears it before use.
std::vector<std::string>& completions() {
  static std::vector<std::string> log;
  return log;
}
void log_channel(DataLevel level, const Value& name) {
  completions().push_back("ch" + std::to_string(static_cast<int>(level)) + ":" + name.text());
}
void log_connection(DataLevel level, const Value& name) {
  completions().push_back("con" + std::to_string(static_cast<int>(level)) + ":" + name.text());
}

TEST_F(AtomsTest, SectionsThreeAndFourReachTheirCompletionsBesidesTheDataRows) {
  completions().clear();
  DataCompletion old_ch = swap_channel_completion(log_channel);
  DataCompletion old_con = swap_connection_completion(log_connection);
  modes(1, 1, 3);  // channel section, data still on: both happen
  KV_NEWATOM(Value("A"));
  KV_NEWSHELL(Value("S"));
  KV_NEWSUBSHELL(Value("SS"));
  KV_NEWVAR(Value("V"), Value(1), Value(0));  // never completes anything
  // The third mode picks the completion: 3 went to the channel one, 4 goes to the connection one.
  // With the first mode at 4 the data is off, so B is reported but adds no atom row, and the count
  // below stays 1.
  modes(4, 3, 4);
  KV_NEWATOM(Value("B"));
  // Both completions are put back so that later tests do not write to this log.
  swap_channel_completion(old_ch);
  swap_connection_completion(old_con);
  EXPECT_EQ(completions(), (std::vector<std::string>{"ch1:A", "ch2:S", "ch3:SS", "con1:B"}));
  EXPECT_EQ(table(runtime_state().atoms).size(), 1u);
  EXPECT_EQ(vars().size(), 1u);
}

// An argument left out differs from one passed as NIL. With two arguments the value becomes the
// text NULL, with an explicit NIL it stays nil, and with the name alone both type and value are
// nil. The calls go through the evaluator because the number of arguments passed is what counts.
TEST_F(AtomsTest, NewVarDefaultsDependOnHowManyArgumentsArePassed) {
  evaluate("KV_NEWVAR('A', 1)");
  evaluate("KV_NEWVAR('B', 1, NIL)");
  evaluate("KV_NEWVAR('C')");
  EXPECT_EQ(var_field(1, electron::kValue), Value("NULL"));
  EXPECT_TRUE(var_field(2, electron::kValue).is_nil());
  EXPECT_TRUE(var_field(3, electron::kType).is_nil());
  EXPECT_TRUE(var_field(3, electron::kValue).is_nil());
}

TEST_F(AtomsTest, SelectStoresNamesUnchangedAndIgnoresOtherLevels) {
  // Before a selection the getter answers 0, not nil or an empty text.
  EXPECT_EQ(KV_GAAN(), Value(0));
  KV_SELECT(Value(1), Value(" data "));
  KV_SELECT(Value(2), Value("s"));
  KV_SELECT(Value(3), Value("ss"));
  // Levels 1 to 3 have a name to store. Storing level 4 in the next field would overwrite the
  // domain list.
  KV_SELECT(Value(4), Value("x"));
  KV_SELECT(Value(0), Value("x"));
  EXPECT_EQ(evaluate("KV_GAAN()"), Value(" data "));
  EXPECT_EQ(KV_GASN(), Value("s"));
  EXPECT_EQ(KV_GASSN(), Value("ss"));
  EXPECT_EQ(sysmem(sm::kDomain).size(), 0u);  // field 4 untouched
}

TEST_F(AtomsTest, SelectedPathResolvesByPrefixFirstMatchWins) {
  define("DATA", "S", "SS", {"FIRST"});
  define("DATA2", "S", "SS", {"SECOND"});
  struct Case {
    const char* atom;
    // Each of the two variables starts with its own name plus an exclamation mark, so the
    // published value tells which atom was chosen.
    const char* published;
  } cases[] = {{"DATA2", "SECOND!"}, {"DATA", "FIRST!"}, {"dat", "FIRST!"}, {"", "FIRST!"}};
  // The selected name must be a prefix of the stored one, in any case. DATA fits both atoms and
  // the first wins; DATA2 is longer than DATA, so it falls through to the second; the empty name
  // fits everything.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.atom);
    // Cleared for each case, so that a value from the case before cannot pass for a new load.
    process().publics.set("FIRST", Value());
    process().publics.set("SECOND", Value());
    select(c.atom, "S", "SS");
    KV_LOADSUBSHELL();
    EXPECT_EQ(domain().size(), 1u);
    EXPECT_EQ(pub(std::string(c.published) == "FIRST!" ? "FIRST" : "SECOND"), Value(c.published));
  }
  // The last case left one row in the domain, so this also shows that a load without a match
  // empties it and sets the cursor to 0.
  select("DATA2X", "S", "SS");  // longer than every stored name: no match
  KV_LOADSUBSHELL();
  EXPECT_TRUE(domain().empty());
  EXPECT_EQ(cursor(), 0);
}

// Both servers have the same path A, S, SS, so the names alone cannot tell them apart; the active
// server does.
TEST_F(AtomsTest, AnotherServersPathIsNeverLoaded) {
  define("A", "S", "SS", {"MINE"});
  KV_NEWSERVER(Value("S2"), Value("DATA"), Value("000"));
  modes(1, 1, 1);
  define("A", "S", "SS", {"THEIRS"});
  set_active_server(1);
  select("A", "S", "SS");
  KV_LOADSUBSHELL();
  EXPECT_EQ(domain(), (std::vector<int64_t>{1}));
  EXPECT_EQ(pub("THEIRS"), Value("<undeclared>"));
  set_active_server(2);
  KV_LOADSUBSHELL();
  // The domain holds positions in the shared variable table, counted from 1, and not electron ids:
  // this variable is the first of its server but the second row.
  EXPECT_EQ(domain(), (std::vector<int64_t>{2}));
}

TEST_F(AtomsTest, LoadPublishesVariablesAndPutsEveryElectronInTheDomain) {
  define("A", "S", "OTHER", {"NOPE"});
  KV_NEWSUBSHELL(Value("SS"));
  KV_NEWVAR(Value("X"), Value(1), Value(5));
  // A variable of type 2 is a data block: it gets its place in the domain but is not published.
  KV_NEWVAR(Value("BLOCK"), Value(2), Value::list_of({Value(1)}));
  KV_NEWVAR(Value("Y"), Value(1), Value("y"));
  select("A", "S", "SS");
  // Holds on to the list from before the load; refilled in place, it would no longer be empty at
  // the end.
  Value old_domain = sysmem(sm::kDomain);
  KV_LOADSUBSHELL();
  // Row 1 is NOPE under another subshell, so the selected one starts at row 2.
  EXPECT_EQ(domain(), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(cursor(), 1);
  EXPECT_EQ(pub("X"), Value(5));
  EXPECT_EQ(pub("Y"), Value("y"));
  EXPECT_EQ(pub("BLOCK"), Value("<undeclared>"));
  EXPECT_EQ(pub("NOPE"), Value("<undeclared>"));
  EXPECT_NE(sysmem(sm::kDomain), old_domain);  // a new list, not the old one refilled
  EXPECT_EQ(old_domain.size(), 0u);
}

TEST_F(AtomsTest, UploadStoresValuesBackAndALoadWithoutUploadRestores) {
  define("A", "S", "SS", {"X", "Y"});
  select("A", "S", "SS");
  KV_LOADSUBSHELL();
  process().publics.set("X", Value(42));
  // The row still holds the first value, because setting the public does not touch it. An upload
  // must come before the next load for a change to last.
  KV_LOADSUBSHELL();  // discards the change
  EXPECT_EQ(pub("X"), Value("X!"));
  process().publics.set("X", Value(42));
  KV_UPLOADSUBSHELL();
  EXPECT_TRUE(domain().empty());
  EXPECT_EQ(cursor(), 0);
  EXPECT_EQ(var_field(1, electron::kValue), Value(42));
  EXPECT_EQ(var_field(2, electron::kValue), Value("Y!"));
}

TEST_F(AtomsTest, UploadEvaluatesTheNameAsAnExpressionText) {
  define("A", "S", "SS");
  KV_NEWVAR(Value("N*2"), Value(1), Value(0));
  KV_NEWVAR(Value("BLOCK"), Value(2), Value("kept"));
  process().publics.set("N", Value(21));
  process().publics.set("BLOCK", Value("ignored"));
  select("A", "S", "SS");
  // No load comes first: the upload resolves the selected path by itself. The stored name is
  // evaluated as an expression, so with N at 21 the row receives 42.
  KV_UPLOADSUBSHELL();
  EXPECT_EQ(var_field(1, electron::kValue), Value(42));
  EXPECT_EQ(var_field(2, electron::kValue), Value("kept"));  // data blocks are not uploaded
}

TEST_F(AtomsTest, UnselectedLevelsAreARunTimeError) {
  define("A", "S", "SS", {"X"});
  KV_SELECT(Value(1), Value("A"));
  KV_SELECT(Value(2), Value("S"));
  // Atom and shell are selected and the subshell is not, so the error has to name the level that
  // is missing.
  for (const char* op : {"KV_LOADSUBSHELL()", "KV_UPLOADSUBSHELL()"}) {
    SCOPED_TRACE(op);
    try {
      evaluate(op);
      ADD_FAILURE() << "no error";
    } catch (const RaisedError& e) {
      EXPECT_EQ(e.record.subsystem, Value("KV"));
      EXPECT_NE(e.record.description.text().find("subshell"), std::string::npos);
    }
  }
  ReturningHandler h;
  // A marker in the domain: with a handler that returns, the load carries on after the error, and
  // the 9 must still be there.
  sysmem(sm::kDomain) = Value::list_of({Value(9)});
  KV_LOADSUBSHELL();
  EXPECT_EQ(h.errors.size(), 1u);
  EXPECT_EQ(domain(), (std::vector<int64_t>{9}));  // nothing changed after the answer
  EXPECT_EQ(pub("X"), Value("<undeclared>"));
}

TEST_F(AtomsTest, UploadingAVariableThatNoLongerExistsKeepsItsValue) {
  // GONE_VAR is given a row but no public, so evaluating its name fails during the upload.
  define("A", "S", "SS", {"GONE_VAR", "HERE"});
  process().publics.set("HERE", Value(1));
  select("A", "S", "SS");
  EXPECT_THROW(KV_UPLOADSUBSHELL(), RaisedError);
  ReturningHandler h;
  // With a handler that returns, the upload keeps the failed row's old value and goes on to the
  // next one, so HERE is still stored.
  KV_UPLOADSUBSHELL();
  ASSERT_EQ(h.errors.size(), 1u);
  EXPECT_NE(h.errors[0].description.text().find("GONE_VAR"), std::string::npos);
  EXPECT_EQ(var_field(1, electron::kValue), Value("GONE_VAR!"));
  EXPECT_EQ(var_field(2, electron::kValue), Value(1));
}

TEST_F(AtomsTest, ALoadThatReplacesKvSysmemIsReportedNotACrash) {
  ReturningHandler h;
  // The variable's value is a text, so publishing it puts a text where the framework expects its
  // record, in the middle of the load.
  define("A", "S", "SS", {"KV_SYSMEM"});  // published over the framework's own record
  select("A", "S", "SS");
  KV_LOADSUBSHELL();
  EXPECT_FALSE(h.errors.empty());
  EXPECT_EQ(sysmem(sm::kFields).kind(), Kind::Nil);  // the record has its 54 fields again
}

TEST_F(AtomsTest, CounterGettersReadTheirServerFields) {
  const std::pair<const char*, int> getters[] = {
      {"KV_AC", srv::kAtomCount},         {"KV_SC", srv::kShellCount},
      {"KV_SSC", srv::kSubshellCount},    {"KV_EC", srv::kElectronCount},
      {"KV_VC", srv::kVesselCount},       {"KV_RC", srv::kReactionCount},
      {"KV_CC", srv::kCircuitCount},      {"KV_BC", srv::kBranchCount},
      {"KV_RESC", srv::kResistanceCount}, {"KV_VETOSC", srv::kVetoCount},
      {"KV_CHC", srv::kChannelCount},     {"KV_CONC", srv::kConnectionCount},
  };
  // All fields are filled, each with its own number, before any getter is read, so a getter that
  // reads a neighbour's counter gives a wrong value.
  for (const auto& [name, field] : getters) server_field(field) = Value(100 + field);
  for (const auto& [name, field] : getters) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name), Value(100 + field));
  }
}

TEST_F(AtomsTest, DefiningWithoutAServerIsARunTimeError) {
  // A second KV_ON drops the server that was defined before, which leaves the definition calls
  // without counters to use.
  KV_ON();
  modes(1, 1, 1);
  EXPECT_THROW(KV_NEWATOM(Value("A")), RaisedError);
  ReturningHandler h;
  KV_NEWATOM(Value("A"));
  KV_NEWVAR(Value("V"), Value(1));
  // One error for each call and no row from either: a returning handler does not let a definition
  // without a server through.
  EXPECT_EQ(h.errors.size(), 2u);
  EXPECT_TRUE(table(runtime_state().atoms).empty());
  EXPECT_TRUE(vars().empty());
}

TEST_F(AtomsTest, TraceScreensShowTheirLabels) {
  ConsoleCapture cap;
  KV_NEWATOM(Value("AT"));
  KV_NEWSHELL(Value("SH"));
  KV_NEWSUBSHELL(Value("SU"));
  // Type 2 gets a title of its own, while type 9 has none: its screen starts directly with the two
  // empty lines.
  KV_NEWVAR(Value("V"), Value(2), Value(0));
  KV_NEWVAR(Value("W"), Value(9), Value(0));
  const std::vector<std::string> expected = {
      " Creating New ATOM...",
      "",
      "",
      " ATOM NAME                : AT",
      " ATOM ID                  :          1",
      " Creating New SHELL...",
      "",
      "",
      " ATOM ID                :          1",
      " SHELL ID               :          1",
      " SHELL NAME             : SH",
      " Creating New SUBSHELL...",
      "",
      "",
      " ATOM ID                :          1",
      " SHELL ID               :          1",
      " SUBSHELL ID            :          1",
      " SUBSHELL NAME          : SU",
      " Creating New ELECTRON(DATABLOCK)...",
      "",
      "",
      " ATOM ID                :          1",
      " SHELL ID               :          1",
      " SUBSHELL ID            :          1",
      " ELECTRON ID            :          1",
      " ELECTRON TYPE          :          2",
      " ELECTRON NAME          : V",
      "",  // type 9: no title line
      "",
      " ATOM ID                :          1",
      " SHELL ID               :          1",
      " SUBSHELL ID            :          1",
      " ELECTRON ID            :          2",
      " ELECTRON TYPE          :          9",
      " ELECTRON NAME          : W",
  };
  EXPECT_EQ(cap.lines, expected);
  // These two checks guard the expected table itself, so that an edit that lines up all the colons
  // is noticed.
  EXPECT_EQ(expected[3].find(':'), 26u);  // the atom colon in column 27, the others in 25
  EXPECT_EQ(expected[8].find(':'), 24u);
}

TEST_F(AtomsTest, NothingIsShownWhileNotVisible) {
  std::vector<std::string> lines;
  // Captures with the bare platform hook, not with the helper of the test above, and leaves the
  // visibility as it is.
  platform::console_capture([&](std::string_view s) { lines.emplace_back(s); });
  define("A", "S", "SS", {"X"});
  // The hook refers to the local list, so it is taken out before that list goes out of scope.
  platform::console_capture({});
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace kv::testing
