// Working circuit and branch, directions and flags, and the operations' registration by name.
#include "runtime/circuit_control.h"

#include "runtime/firing_helpers.h"

namespace kv {
namespace {

using testing::define;
using testing::trace;
using testing::traced;

// Two servers with overlapping names, the second one active. Table positions run across servers:
// circuits are 1 Main (server 1), 2 Main and 3 Aux (server 2); branches are 1 B1, 2 Main's Shared,
// 3 B2 and 4 Aux's Shared. The tests expect these numbers, so a definition added or moved in SetUp
// shifts them.
class CircuitControlTest : public testing::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    // Server 1 owns a circuit "Main" too, ahead of server 2's in the table.
    KV_NEWSERVER(Value("First"), Value("Slave"), Value("000"));
    define({{"Main", "OFF", "", "", {{"B1", "OFF", {}}}}});
    KV_NEWSERVER(Value("Second"), Value("Slave"), Value("000"));
    define({{"Main", "OFF", "", "", {{"Shared", "OFF", {}}, {"B2", "OFF", {}}}},
            {"Aux", "OFF", "", "", {{"Shared", "OFF", {}}}}});
  }
  // Reads the active server's record, which is server 2 after SetUp.
  Value& field(int f) { return server_field(f); }
  // Positions count from 1, as the working circuit and branch fields store them, with 0 for none;
  // hence the subtraction.
  const Value& circuit_field(size_t pos, int f) { return circuits()[pos - 1][f]; }
  const Value& branch_field(size_t pos, int f) { return branches()[pos - 1][f]; }
};

TEST_F(CircuitControlTest, WorkingCircuitIsTheServersFirstExactMatch) {
  KV_WCIRCUIT(Value("  main "));
  EXPECT_EQ(field(srv::kWorkCircuit), Value(2));  // not server 1's circuit at position 1
  // A failed lookup keeps the earlier selection instead of clearing it.
  KV_WCIRCUIT(Value("Nowhere"));
  EXPECT_EQ(field(srv::kWorkCircuit), Value(2));
  KV_WCIRCUIT(Value("Mai"));  // exact match, not a prefix
  EXPECT_EQ(field(srv::kWorkCircuit), Value(2));

  KV_SMRES(Value("CR"));
  KV_SMSON();
  EXPECT_EQ(circuit_field(2, circuit::kResistance), Value("CR"));
  EXPECT_EQ(circuit_field(2, circuit::kSwitch), Value("ON"));
  KV_SMSOFF();
  EXPECT_EQ(circuit_field(2, circuit::kSwitch), Value("OFF"));

  KV_EWCIRCUIT();
  EXPECT_EQ(field(srv::kWorkCircuit), Value(0));
  // With no working circuit both setters must do nothing, so the loop looks at every circuit,
  // server 1's included, for a stray write.
  KV_SMSON();
  KV_SMRES(Value("OTHER"));
  for (size_t pos = 1; pos <= circuits().size(); ++pos) {
    EXPECT_EQ(circuit_field(pos, circuit::kSwitch), Value("OFF"));
    EXPECT_NE(circuit_field(pos, circuit::kResistance), Value("OTHER"));
  }
}

TEST_F(CircuitControlTest, WorkingBranchBelongsToTheWorkingCircuit) {
  KV_WBRANCH(Value("B2"));  // no working circuit: nothing happens
  EXPECT_EQ(field(srv::kWorkBranch), Value(0));
  // Without a working branch the getters give an empty value, not "OFF" or 0.
  EXPECT_EQ(KV_GBSS(), Value());
  EXPECT_EQ(KV_GPARALLEL(), Value());

  KV_WCIRCUIT(Value("Aux"));
  KV_WBRANCH(Value("shared"));
  EXPECT_EQ(field(srv::kWorkBranch), Value(4));  // Aux's branch, not Main's of the same name
  KV_SSON();
  KV_SPARALLEL(Value(7));
  EXPECT_EQ(branch_field(4, branch::kSwitch), Value("ON"));
  EXPECT_EQ(KV_GBSS(), Value("ON"));
  EXPECT_EQ(KV_GPARALLEL(), Value(7));
  // Main's branch of the same name, at position 2, must not have been switched along with Aux's.
  EXPECT_EQ(branch_field(2, branch::kSwitch), Value("OFF"));

  KV_WBRANCH(Value("B2"));  // belongs to Main: the selection stays
  EXPECT_EQ(field(srv::kWorkBranch), Value(4));
  KV_WCIRCUIT(Value("Main"));  // a new working circuit keeps the working branch
  EXPECT_EQ(field(srv::kWorkBranch), Value(4));
  // Acts on position 4 although Main is now the working circuit: the switch follows the stored
  // branch alone.
  KV_SSOFF();
  EXPECT_EQ(branch_field(4, branch::kSwitch), Value("OFF"));

  KV_EWBRANCH();
  EXPECT_EQ(field(srv::kWorkBranch), Value(0));
  EXPECT_EQ(KV_GBSS(), Value());
  // Position 4 was switched off above, so a write through a stale selection would show as "ON".
  KV_SSON();
  EXPECT_EQ(branch_field(4, branch::kSwitch), Value("OFF"));
}

// Calling through evaluate checks the registration under the name as well as the effect. Direction
// 1 comes last, after 4, so its check sees a real change and the calls that change nothing have a
// known value to preserve.
TEST_F(CircuitControlTest, SettersByNameChangeTheServersFlags) {
  struct Case {
    const char* call;
    int field;
    Value value;
  } cases[] = {
      {"KV_SDUP()", srv::kDirection, Value(2)},        {"KV_SDDU()", srv::kDirection, Value(3)},
      {"KV_SDUD()", srv::kDirection, Value(4)},        {"KV_SDDOWN()", srv::kDirection, Value(1)},
      {"KV_SMSR('Start')", srv::kStartupRes, "Start"}, {"KV_RESTART()", srv::kRestart, true},
      {"KV_SHUTDOWN()", srv::kShutdown, true},
  };
  for (const Case& c : cases) {
    evaluate(c.call);
    EXPECT_EQ(field(c.field), c.value) << c.call;
  }
  // Kept for old programs; they change nothing.
  for (const char* call : {"KV_MEFIREON()", "KV_REPSTART()", "KV_REPEND()"})
    EXPECT_EQ(evaluate(call), Value()) << call;
  EXPECT_EQ(field(srv::kDirection), Value(1));
}

// The idle entry TICK runs once a turn and stops the loop on the fourth. R1 fires in the first
// turn and switches its branch off, so the trace holds it once among four TICKs; if the switch
// were ignored, R1 would show up again between later TICKs.
TEST_F(CircuitControlTest, CodeFiredByTheLoopSwitchesItsOwnBranchOff) {
  // Second server: circuit "Run" whose branch fires R1 and then switches itself off.
  define({{"Run", "ON", "", "", {{"Work", "ON", {"R1"}}}}});
  int turns = 0;
  traced("R1", [] {
    // The circuit has to be chosen first, since a branch is looked up only within the working
    // circuit.
    KV_WCIRCUIT(Value("Run"));
    KV_WBRANCH(Value("Work"));
    KV_SSOFF();
  });
  testing::bind_code("TICKER", "TICK");
  traced("TICK", [&turns] {
    // Ends KV_FIREON, which otherwise would have no reason here to return.
    if (++turns == 4) KV_SHUTDOWN();
  });
  KV_ADDRES(Value("TICKER"));

  KV_FIREON();
  EXPECT_EQ(trace(), (std::vector<std::string>{"TICK", "R1", "TICK", "TICK", "TICK"}));
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Code texts reach these operations by name, and an unregistered name shows up only as a run-time
// error when the text is evaluated. The list is kept by hand, so a new operation is covered only
// once its name is added here.
TEST(RuntimeProcedures, EveryOperationOfTheLoopAndTheSystemWorkIsCallableByName) {
  // There is no fixture to prepare the process state, so the test resets it itself.
  reset_process();
  for (const char* name :
       {"KV_FIREON",    "KV_DOEVENTS",   "KV_SLEEPT",     "KV_SHUTDOWN",  "KV_RESTART",
        "KV_SDDOWN",    "KV_SDUP",       "KV_SDDU",       "KV_SDUD",      "KV_SMSR",
        "KV_WCIRCUIT",  "KV_SMRES",      "KV_SMSON",      "KV_SMSOFF",    "KV_EWCIRCUIT",
        "KV_WBRANCH",   "KV_SSON",       "KV_SSOFF",      "KV_SPARALLEL", "KV_GBSS",
        "KV_GPARALLEL", "KV_EWBRANCH",   "KV_MEFIREON",   "KV_REPSTART",  "KV_REPEND",
        "KV_SYSWORK",   "KV_SERTYPE",    "KV_SERNAME",    "KV_SEREIGEN",  "KV_SNEWNET",
        "KV_SASER",     "KV_GETNETNAME", "KV_GETNETTYPE", "KV_SYSON",     "KV_SYSOFF",
        "KV_SYSSTATUS", "KV_SYSADD",     "KV_SYSDEL",     "KV_SYSRUN",    "KV_SFON",
        "KV_SFOFF",     "KV_SETDS",      "KV_SETCS",      "KV_SETVS",     "KV_SETSS",
        "KV_SRDATA",    "KV_SRCODE",     "KV_SRVETO",     "KV_SVSL",      "KV_GVSL",
        "KV_CVSER"})
    EXPECT_NE(process().procedures.find(name), nullptr) << name;
}

}  // namespace
}  // namespace kv
