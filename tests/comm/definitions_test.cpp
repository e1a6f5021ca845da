// Vetos, channels and connections: the definition calls by section, the completing calls, the
// trace screens, and opening, closing and clearing a channel.
#include <gtest/gtest.h>

#include "comm/channels.h"
#include "comm/connections.h"
#include "comm/vetos.h"
#include "tests/comm/comm_fixture.h"
#include "tests/model/model_fixture.h"

namespace kv::testing {
namespace {

class Definitions : public CommTest {};

// The third flag selects the section: vetos and channels are created in 3, connections in 4. In
// the wrong section a call does nothing and raises no error.
TEST_F(Definitions, EachCreatingCallActsOnlyInItsSection) {
  struct Case {
    const char* call;
    int section;
    size_t vetos, channels, connections;
  };
  const Case cases[] = {
      {"KV_NEWVETO('X')", 3, 1, 0, 0},       {"KV_NEWVETO('X')", 2, 0, 0, 0},
      {"KV_NEWVETO('X')", 4, 0, 0, 0},       {"KV_NEWCHANNEL('X')", 3, 0, 1, 0},
      {"KV_NEWCHANNEL('X')", 4, 0, 0, 0},    {"KV_NEWCONNECTION('X')", 4, 0, 0, 1},
      {"KV_NEWCONNECTION('X')", 3, 0, 0, 0}, {"KV_NEWCONNECTION('X')", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Switching on again empties the tables, so each case counts from zero, but the server must
    // then be made again.
    KV_ON();
    server("S1");
    modes(4, 3, c.section);
    evaluate(c.call);
    EXPECT_EQ(veto_table().size(), c.vetos) << c.call << " in " << c.section;
    EXPECT_EQ(channel_table().size(), c.channels) << c.call << " in " << c.section;
    EXPECT_EQ(connection_table().size(), c.connections) << c.call << " in " << c.section;
  }
}

// S2's records are added after S1's, so the last rows of the tables belong to S2. Completing calls
// made for S1 must pass over them to S1's own latest record.
TEST_F(Definitions, CompletingCallsChangeOnlyTheActiveServersLatestRecord) {
  int64_t s1 = server("S1");
  modes(4, 3, 3);
  KV_NEWVETO("A1");
  KV_NEWCHANNEL("IN1");
  int64_t s2 = server("S2");
  KV_NEWVETO("B1");
  KV_NEWVETO("B2");
  KV_NEWCHANNEL("IN2");
  activate(s1);
  KV_VTYPE("GENERAL");
  KV_NEWCIRCUIT("C");
  KV_NEWBRANCH("B");
  KV_MRESIS("R");
  KV_CHTYPE("Input");
  KV_NEWATOM("AT");
  KV_NEWSHELL("SH");
  KV_NEWSUBSHELL("SU");
  const List& v = veto_table();
  // The fields are server, number, name and type, then the circuit, branch and resistance that the
  // three calls filled in.
  EXPECT_EQ(show(v[0]), R"({1,1,"A1","GENERAL","C","B","R"})");
  for (size_t i : {1, 2}) EXPECT_TRUE(v[i][veto::kType].is_nil() && v[i][veto::kCircuit].is_nil());
  // Numbers count per server: B2 is the third row of the table but S2's second veto.
  EXPECT_EQ(v[2][veto::kNumber], Value(2));
  EXPECT_EQ(show(channel_table()[0]), R"({1,1,"IN1","Input","AT","SH","SU"})");
  EXPECT_TRUE(channel_table()[1][channel::kAtom].is_nil());
  // The circuit calls created nothing in the veto section; nor did the data calls (KV_FLAG 4).
  EXPECT_TRUE(circuits().empty());
  EXPECT_TRUE(atom_table().empty());

  activate(s2);
  modes(4, 3, 4);
  KV_NEWCONNECTION("K2");
  // K1 is made after K2, so S1's connection is the second row although its number is 1.
  activate(s1);
  KV_NEWCONNECTION("K1");
  KV_CONTYPE(1);
  KV_NEWATOM("DATA");
  KV_NEWSHELL("K");
  KV_NEWSUBSHELL("P");
  // Slot n of the address is field n + 4 of the record: 8 sets field 12 and 1 sets field 5. Slots
  // 9 and 0 would land on the targets in field 13 and the type in field 4, so they must be
  // ignored.
  KV_CONSET("MYCON", 8);
  KV_CONSET("in", 1);
  KV_CONSET("ignored", 9);
  KV_CONSET("ignored", 0);
  KV_CONSERVER("B");
  KV_CONSERVER("C");
  KV_NEWCIRCUIT("not a veto");  // section 4: nothing
  EXPECT_EQ(show(connection_table()[1]),
            R"({1,1,"K1",1,"in",0,0,0,"DATA","K","P","MYCON",{"B","C"}})");
  // K2 was never completed, so it shows the starting values: no targets, and 0 in the address.
  EXPECT_EQ(connection_table()[0][connection::kTargets].size(), 0u);
  EXPECT_EQ(connection_table()[0][connection::kAtom], Value(0));
  EXPECT_EQ(veto_table()[1][veto::kCircuit], Value());
}

// S2 is active and has no records, while S1 has a veto. The calls must do nothing rather than fall
// back on another server's record.
TEST_F(Definitions, CallsBeforeTheServersFirstRecordChangeNothing) {
  server("S1");
  modes(4, 3, 3);
  KV_NEWVETO("OTHER");
  server("S2");
  KV_VTYPE("X");
  KV_NEWCIRCUIT("C");
  KV_CHTYPE("X");
  KV_NEWATOM("A");
  modes(4, 3, 4);
  KV_CONTYPE("X");
  KV_CONSET("X", 5);
  KV_CONSERVER("X");
  EXPECT_EQ(veto_table().size(), 1u);
  EXPECT_TRUE(veto_table()[0][veto::kType].is_nil());
  EXPECT_TRUE(veto_table()[0][veto::kCircuit].is_nil());
  EXPECT_TRUE(channel_table().empty());
  EXPECT_TRUE(connection_table().empty());
}

TEST_F(Definitions, DuplicateNamesStayAndAPartialVetoFiresNothing) {
  server("S1");
  veto("V");
  veto("V");
  modes(4, 3, 3);
  KV_NEWVETO("HALF");
  KV_NEWCIRCUIT("C");
  KV_NEWBRANCH("B");
  // Binds runnable code to the address that HALF would give with an empty resistance, so that the
  // silence of fire_veto(3) comes from the missing field and not from missing code.
  KV_NEWR("V_V()", "Circuits\\C\\B\\");  // the address a missing name would make
  EXPECT_EQ(veto_table().size(), 3u);
  EXPECT_TRUE(veto_table()[2][veto::kResistance].is_nil());
  fire_veto(3);
  EXPECT_TRUE(seen.empty());
  // The argument is the position in the whole table. The second V is a record of its own and still
  // fires, once.
  fire_veto(2);
  EXPECT_EQ(seen.size(), 1u);
}

// Covers both ways out of a veto: a normal return and an error. In each the server that was active
// before must be active again.
TEST_F(Definitions, FiringAVetoRunsAsItsServerAndRestoresTheCaller) {
  int64_t s1 = server("S1");
  veto("ON1");
  int64_t s2 = server("S2");
  process().procedures.add("BOOM", [](Args) -> Value {
    raise_kv(99, "boom");
    return Value();
  });
  modes(4, 3, 3);
  KV_NEWVETO("BAD");
  KV_NEWCIRCUIT("C");
  KV_NEWBRANCH("B");
  KV_NRESIS("BAD");
  KV_NEWR("BOOM()", "Circuits\\C\\B\\BAD");
  // S2 is active here, but position 1 is S1's veto, so the call has to switch servers and back.
  fire_veto(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].server, "S1");
  EXPECT_EQ(active_server(), s2);
  activate(s1);
  // BAD belongs to S2 and is fired from S1, so without a restore on the error path S2 would stay
  // active.
  EXPECT_THROW(fire_veto(2), RaisedError);
  EXPECT_EQ(active_server(), s1);
}

TEST_F(Definitions, TraceScreensShowTheNewRecords) {
  server("S1");
  // Capturing starts after the server is made, so only the output of the three definitions is
  // compared.
  ConsoleCapture console;
  modes(4, 3, 3);
  KV_NEWVETO("RECV");
  KV_NEWCHANNEL("INPUT");
  modes(4, 3, 4);
  KV_NEWCONNECTION("MYCON");
  const std::vector<std::string> expected = {" Creating New VETO...",
                                             "",
                                             "",
                                             " VETO NAME       : RECV",
                                             " VETO ID         :          1",
                                             " Creating New CHANNEL...",
                                             "",
                                             "",
                                             " CHANNEL NAME       : INPUT",
                                             " CHANNEL ID         :          1",
                                             " Creating New CONNECTION...",
                                             "",
                                             "",
                                             " CONNECTION NAME       : MYCON",
                                             " CONNECTION ID         :          1"};
  EXPECT_EQ(console.lines, expected);
}

class Channels : public CommTest {
 protected:
  // S1 gets the channels IN and LOG, and S2 gets OTHER. X must be created between the two S1
  // channels, because a new variable goes into the latest subshell.
  void SetUp() override {
    CommTest::SetUp();
    s1 = server("S1");
    channel("IN", "A", "S", "SS");
    modes(1, 1, 1);
    KV_NEWVAR("X", 1, "old");  // in the most recent subshell, the input channel's
    modes(4, 3, 3);
    channel("LOG", "L", "S", "LOGS");
    s2 = server("S2");
    channel("OTHER", "B", "S", "SS");
    activate(s1);
  }
  int64_t s1 = 0, s2 = 0;
};

TEST_F(Channels, OpenFindsTheActiveServersChannelByPrefix) {
  struct Case {
    const char* name;
    bool opened;
    const char* subshell;
  };
  // An empty name matches the first channel, and case is ignored. OTHER fails because it is S2's,
  // INPUT because it is longer than IN, and " IN" because blanks are not trimmed.
  const Case cases[] = {{"", true, "SS"},     {"LO", true, "LOGS"}, {"in", true, "SS"},
                        {"OTHER", false, ""}, {"INPUT", false, ""}, {" IN", false, ""}};
  for (const Case& c : cases) {
    // Cleared before each case, so a failed open shows an empty name and not the subshell of the
    // case before.
    sysmem(sm::kSubshellName) = Value("");
    EXPECT_EQ(KV_OPCH(Value(c.name)), Value(c.opened)) << c.name;
    EXPECT_EQ(sysmem(sm::kSubshellName), Value(c.subshell)) << c.name;
  }
}

TEST_F(Channels, OpenWithNoChannelsAnywhereIsFalse) {
  // Drops the channels made in SetUp, so even the empty name, which otherwise finds the first
  // channel, has nothing to match.
  KV_ON();
  server("S1");
  EXPECT_EQ(KV_OPCH(Value("")), Value(false));
}

TEST_F(Channels, CloseWritesBackAndClearRemovesTheDomainOnlyOnce) {
  // Stored before the channel is opened, because opening is what collects the subshell's records
  // into the domain.
  ASSERT_TRUE(store_data_block(s1, Value("payload")));
  ASSERT_EQ(KV_OPCH(Value("IN")), Value(true));
  EXPECT_EQ(*process().publics.find("X"), Value("old"));
  EXPECT_EQ(sysmem(sm::kDomain).size(), 2u);  // the variable and the data block
  // Only the public variable is changed here. Closing is what carries the new value into the table
  // record.
  process().publics.set("X", Value("new"));
  KV_CLOSECH();
  EXPECT_EQ(var_table()[0][electron::kValue], Value("new"));
  KV_CLEARCH();  // the domain is empty after closing: nothing goes
  EXPECT_EQ(var_table().size(), 2u);
  // Opening again refills the domain, so this time clearing removes both records from the table
  // and then empties the domain.
  KV_OPCH(Value("IN"));
  KV_CLEARCH();
  EXPECT_TRUE(var_table().empty());
  EXPECT_EQ(sysmem(sm::kDomain).size(), 0u);
}

TEST_F(Channels, DataBlocksGoToTheInputChannelOfTheTargetsOwnSubshell) {
  // S2's path A\S\SS is its atom, shell and subshell 2, while S1's path of the same names is
  // S1's 1, 1 and 1 and comes first in the tables: the block must be filed under S2's ids.
  activate(s2);
  channel("IN2", "A", "S", "SS");
  KV_SICH("IN2");
  activate(s1);
  // Called while S1 is active, so the store has to work under S2's input channel and then leave S1
  // active.
  EXPECT_TRUE(store_data_block(s2, Value("to S2")));
  EXPECT_EQ(active_server(), s1);
  const Value& rec = var_table().back();
  // The fields are server 2, then S2's atom, shell and subshell 2, number 1 as S2's first
  // electron, and type 2 for a data block.
  EXPECT_EQ(show(rec), R"({2,2,2,2,1,2,"DATA_BLOCK","to S2"})");
  activate(s2);
  EXPECT_EQ(KV_OPCH(Value("IN2")), Value(true));
  EXPECT_EQ(sysmem(sm::kDomain).size(), 1u);

  // No input channel set: the first channel; a channel naming no subshell stores nothing.
  activate(s1);
  EXPECT_TRUE(store_data_block(s1, Value("first")));
  EXPECT_EQ(blocks(s1), std::vector<std::string>{"first"});
  // Changes where later blocks go, while the one already stored under IN stays there.
  KV_SICH("LOG");
  EXPECT_TRUE(store_data_block(s1, Value("log")));
  KV_SICH("NONE");
  // Noted so the check below can show that a refused block uses up no electron number.
  int64_t electrons = server_field(srv::kElectronCount).int_or(0);
  EXPECT_FALSE(store_data_block(s1, Value("lost")));
  EXPECT_EQ(server_field(srv::kElectronCount).int_or(0), electrons);
  EXPECT_EQ(blocks(s1), (std::vector<std::string>{"first", "log"}));
}

}  // namespace
}  // namespace kv::testing
