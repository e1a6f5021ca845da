// The connection protocol between servers of one process: connecting, accepting, values, data
// and disconnecting, delivered at once.
#include "comm/protocol.h"

#include <gtest/gtest.h>

#include "comm/connections.h"
#include "tests/comm/comm_fixture.h"

namespace kv::testing {
namespace {

// Two servers in one process. Sender A holds the connection whose target list is B; B holds three
// vetoes, the input channel IN and the receive veto RECV. SetUp ends with A active, so a test
// activates B before changing B's tables and then switches back.
class LevelOne : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    a = server("A");
    connection("TOB", {"B"});
    b = server("B");
    // These calls act on the active server, so the vetoes belong to B. Their order matters: GRAB
    // comes last, so it is the one chosen for the prefix GR and for an empty value.
    veto("RECV", 1);
    veto("GREET");
    veto("GRAB");
    channel("IN", "A", "S", "SS");
    KV_RECVETO("RECV");
    KV_SICH("IN");
    activate(a);
  }
  // Selects the connection by its four names and then opens it, the order KV_CCONNECT needs. A
  // failed ASSERT leaves only this helper, so the calling test would run on.
  void connect() {
    ASSERT_EQ(KV_SCC("A", "S", "SS", "V"), Value(true));
    KV_CCONNECT();
  }
  int64_t a = 0, b = 0;
};

TEST_F(LevelOne, TheExchangeStepByStep) {
  EXPECT_EQ(KV_CSV("GREET"), Value(false));  // not accepted yet: nothing is sent
  EXPECT_TRUE(seen.empty());

  connect();
  // The third entry is the request kind: 1 for connecting, 2 for data, 3 for a value.
  EXPECT_EQ(seen, (std::vector<Seen>{{"RECV", "B", 1, "", 0}}));
  EXPECT_EQ(KV_GSSNAME(), Value("A"));
  EXPECT_EQ(KV_GSSTYPE(), Value("T-A"));
  EXPECT_EQ(KV_GSSEV(), Value("E-A"));
  // The acceptance is recorded at the sender, not at the target that gave it.
  EXPECT_EQ(srv_field(a, srv::kAccepted), Value(true));
  EXPECT_EQ(srv_field(b, srv::kAccepted), Value(false));
  EXPECT_EQ(KV_CONACC(), Value(true));
  EXPECT_EQ(active_server(), a);

  seen.clear();
  EXPECT_EQ(KV_CSV("GR"), Value());  // the second pass takes the last veto beginning with it
  EXPECT_EQ(seen, (std::vector<Seen>{{"RECV", "B", 3, "GR", 0}, {"GRAB", "B", 3, "GR", 0}}));

  // The receive veto fires before the data is stored.
  seen.clear();
  EXPECT_EQ(KV_CSD("hello"), Value());
  // The veto still sees GR, the value sent before, because sending data does not replace the
  // value.
  EXPECT_EQ(seen, (std::vector<Seen>{{"RECV", "B", 2, "GR", 0}}));
  EXPECT_EQ(blocks(b), std::vector<std::string>{"hello"});
  EXPECT_EQ(active_server(), a);

  KV_CDISCONNECT();
  EXPECT_EQ(sysmem(sm::kConnection), Value(0));
  EXPECT_EQ(sysmem(sm::kTargets), Value(0));
  seen.clear();
  // After disconnecting, a send answers an empty value instead of false, just as a successful send
  // does, so only the vetoes and the block count show that nothing went out.
  EXPECT_EQ(KV_CSV("GREET"), Value());
  EXPECT_EQ(KV_CSD("more"), Value());
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(blocks(b).size(), 1u);
}

TEST_F(LevelOne, RefusingMakesTheSenderSendNothing) {
  activate(b);
  veto("RECV", 0);  // the last veto beginning with RECV now refuses
  activate(a);
  connect();
  EXPECT_EQ(srv_field(a, srv::kAccepted), Value(false));
  EXPECT_EQ(KV_CSD("x"), Value(false));
  EXPECT_TRUE(blocks(b).empty());
}

TEST_F(LevelOne, WithoutAReceiveVetoTheTargetsLastVetoFires) {
  activate(b);
  KV_RECVETO("");
  activate(a);
  connect();
  EXPECT_EQ(seen, (std::vector<Seen>{{"GRAB", "B", 1, "", 0}}));
  srv_field(a, srv::kAccepted) = Value(true);
  seen.clear();
  KV_CSV("");  // the empty value fires the last veto in the second pass too
  EXPECT_EQ(seen, (std::vector<Seen>{{"GRAB", "B", 3, "", 0}, {"GRAB", "B", 3, "", 0}}));
}

TEST_F(LevelOne, TargetsAreFoundByTheirNames) {
  // Connecting needs the full name (trimmed, case ignored); sending takes a prefix, blanks kept.
  struct Case {
    const char* target;
    bool connects;
    bool receives;
  };
  // The target server is named B. " b " connects once trimmed and with case ignored, but with its
  // blanks kept it is no prefix of B; "B " fails in the same way, being longer than the name.
  const Case cases[] = {
      {" b ", true, false}, {"b", true, true}, {"B ", true, false}, {"C", false, false}};
  for (const Case& c : cases) {
    connection_table()[0][connection::kTargets] = Value::list_of({Value(c.target)});
    seen.clear();
    connect();
    EXPECT_EQ(seen.size(), c.connects ? 1u : 0u) << c.target;
    srv_field(a, srv::kAccepted) = Value(true);
    seen.clear();
    KV_CSV("GREET");
    EXPECT_EQ(seen.size(), c.receives ? 2u : 0u) << c.target;
  }
}

TEST_F(LevelOne, DataToATargetWithoutInputChannelLandsInItsFirstChannel) {
  activate(b);
  channel("SECOND", "X", "S", "OTHER");
  // Without an input channel the data goes to IN, the channel B got first. Its subshell SS, not
  // OTHER, is what the check below expects.
  KV_SICH("");
  activate(a);
  connect();
  KV_CSD("first channel");
  activate(b);
  ASSERT_EQ(KV_OPCH(""), Value(true));
  EXPECT_EQ(sysmem(sm::kSubshellName), Value("SS"));
  EXPECT_EQ(KV_EVALUE(), Value("first channel"));
}

TEST_F(LevelOne, ValuesAndDataAreTextsThatCallNothing) {
  bool called = false;
  // Registered under the name used in the sent text, so the flag would show it if either send
  // evaluated that text.
  process().procedures.add("HTML_INI", [&called](Args) -> Value {
    called = true;
    return Value();
  });
  connect();
  seen.clear();
  KV_CSV("HTML_INI('x.sh','y')");
  KV_CSD("HTML_INI('x.sh','y')");
  EXPECT_FALSE(called);
  EXPECT_EQ(blocks(b), std::vector<std::string>{"HTML_INI('x.sh','y')"});
  EXPECT_EQ(seen.size(), 2u);  // the receive veto, twice; no veto has that name
}

TEST_F(LevelOne, SelectingAConnection) {
  activate(b);
  connection("SECOND", {"A"}, "AB");
  activate(a);
  struct Case {
    const char* atom;
    const char* variable;
    bool found;
    int64_t selected;
  };
  // An empty argument fits the first connection, case is ignored, and AB passes over the first
  // connection to reach the second. VV does not fit the variable V. A failed search leaves the
  // selection at 1.
  const Case cases[] = {{"A", "V", true, 1}, {"AB", "", true, 2}, {"", "", true, 1},
                        {"a", "v", true, 1}, {"X", "", false, 1}, {"A", "VV", false, 1}};
  sysmem(sm::kConnection) = Value(1);
  for (const Case& c : cases) {
    EXPECT_EQ(KV_SCC(c.atom, "S", "SS", c.variable), Value(c.found)) << c.atom;
    EXPECT_EQ(sysmem(sm::kConnection), Value(c.selected)) << c.atom;
    sysmem(sm::kConnection) = Value(1);
  }
}

TEST_F(LevelOne, ConnectingWithoutASelectionIsARunTimeError) {
  EXPECT_THROW(KV_CCONNECT(), RaisedError);
  EXPECT_TRUE(seen.empty());
}

TEST_F(LevelOne, RequestKindGettersAndSetters) {
  struct Case {
    int kind;
    bool con, data, value;
  };
  for (const Case& c : {Case{1, true, false, false}, Case{2, false, true, false},
                        Case{3, false, false, true}, Case{0, false, false, false}}) {
    server_field(srv::kRequestKind) = Value(c.kind);
    EXPECT_EQ(evaluate("KV_RTCON()"), Value(c.con));
    EXPECT_EQ(evaluate("KV_RTSD()"), Value(c.data));
    EXPECT_EQ(evaluate("KV_RTSV()"), Value(c.value));
  }
  evaluate("KV_SENVETO('OUT')");
  EXPECT_EQ(server_field(srv::kSendVeto), Value("OUT"));
  evaluate("KV_SVSP('/shared/dir')");
  EXPECT_EQ(evaluate("KV_GVSP(1)"), Value("/shared/dir"));
  for (const char* call : {"KV_SIC(1)", "KV_CBT()", "KV_CET()", "KV_CSIC()", "KV_CSOC()",
                           "KV_CCPF(1,2,3)", "KV_CCGF(1,2,3)", "KV_GVDEC()"})
    EXPECT_EQ(evaluate(call), Value()) << call;
}

}  // namespace
}  // namespace kv::testing
