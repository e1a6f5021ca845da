// The order in which the firing loop fires, as recorded traces.
#include "runtime/firing_loop.h"

#include <functional>
#include <map>
#include <memory>
#include <ostream>

#include "platform/clock.h"
#include "runtime/firing_helpers.h"
#include "runtime/state_cache.h"

namespace kv {
namespace {

using testing::arm_stop;
using testing::bind_code;
using testing::BranchDef;
using testing::CircuitDef;
using testing::define;
using testing::stop_circuit;
using testing::trace;
using testing::traced;
using Trace = std::vector<std::string>;

Trace concat(std::initializer_list<Trace> parts) {
  Trace out;
  for (const Trace& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class FiringLoopTest : public testing::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    KV_NEWSERVER(Value("Srv"), Value("Slave"), Value("000"));
  }
  Value& field(int f) { return server_field(f); }
  // An idle entry of the active server that records IDLE.
  void add_idle(const std::string& proc = "IDLE") {
    bind_code(proc, proc);
    KV_ADDRES(Value(proc));
  }
  void set_startup() {
    bind_code("START", "S");
    KV_SMSR(Value("START"));
  }
};

struct DirectionCase {
  int direction;
  bool startup;
  Trace passes;  // what one switched-on branch of R1, R2, R3 fires, with circuit resistance M
};

// What a failing case or the list of tests shows for its parameter: the case, not its bytes.
void PrintTo(const DirectionCase& c, std::ostream* os) {
  *os << "direction " << c.direction << (c.startup ? " with" : " without") << " start-up";
}

class FiringDirections : public FiringLoopTest,
                         public ::testing::WithParamInterface<DirectionCase> {};

const Trace kForward{"M", "R1", "M", "IDLE", "M", "R2", "M", "IDLE", "M", "R3", "M", "IDLE"};
const Trace kBackwardWithS{"S", "R3", "M", "IDLE", "S", "R2", "M", "IDLE", "S", "R1", "M", "IDLE"};
const Trace kBackward{"R3", "M", "IDLE", "R2", "M", "IDLE", "R1", "M", "IDLE"};

TEST_P(FiringDirections, OneTurnFiresInTheDirectionsOrder) {
  const DirectionCase& c = GetParam();
  define({{"Main", "ON", "MRES", "M", {{"B1", "ON", {"R1", "R2", "R3"}}}}, stop_circuit()});
  arm_stop();
  add_idle();
  if (c.startup) set_startup();
  field(srv::kDirection) = Value(c.direction);

  KV_FIREON();

  Trace start = c.startup ? Trace{"S"} : Trace{};
  // The start-up resistance once, the turn's idle entries, M at the circuit's start, the passes,
  // then the switched-off circuit's resistance that shuts the server down.
  EXPECT_EQ(trace(), concat({start, {"IDLE", "M"}, c.passes, {"STOP"}}));
  EXPECT_EQ(KV_GACIRCUIT(), Value("Stop"));
  EXPECT_EQ(KV_GABRANCH(), Value("No branch"));
  EXPECT_EQ(KV_GARES(), Value("No resistance"));
}

INSTANTIATE_TEST_SUITE_P(
    AllDirections, FiringDirections,
    ::testing::Values(DirectionCase{1, true, kForward}, DirectionCase{2, true, kBackwardWithS},
                      DirectionCase{3, true, concat({kForward, kBackwardWithS})},
                      DirectionCase{3, false, concat({kForward, kBackward})},
                      DirectionCase{4, true, kBackwardWithS}),
    [](const ::testing::TestParamInfo<DirectionCase>& info) {
      return "Direction" + std::to_string(info.param.direction) +
             (info.param.startup ? "WithStartup" : "WithoutStartup");
    });

TEST_F(FiringLoopTest, SwitchedOffCircuitFiresOnlyItsCircuitResistanceEachTurn) {
  define({{"Main", "OFF", "MRES", "M", {{"B1", "ON", {"R1"}}}}});
  int ticks = 0;
  bind_code("TICKER", "TICK");
  traced("TICK", [&ticks] {
    if (++ticks == 2) KV_SHUTDOWN();
  });
  KV_ADDRES(Value("TICKER"));

  KV_FIREON();
  // The circuit resistance comes before the shutdown check of the circuit scan.
  EXPECT_EQ(trace(), (Trace{"TICK", "M", "TICK", "M"}));

  // Shut down for good: a later loop runs no idle entry (the server is shut down), fires the
  // first circuit's resistance and returns.
  KV_FIREON();
  EXPECT_EQ(trace(), (Trace{"TICK", "M", "TICK", "M", "M"}));
}

TEST_F(FiringLoopTest, RestartFromTheSecondCircuitGoesBackToTheFirstWithoutANewTurn) {
  define({{"C1", "ON", "", "", {{"B1", "ON", {"R1"}}}},
          {"C2", "ON", "", "", {{"B2", "ON", {"R2a", "R2b", "R2c"}}}}});
  add_idle();
  bool restarted = false;
  traced("R2a", [&restarted] {
    if (!restarted) KV_RESTART();
    restarted = true;
  });
  traced("R2c", [] { KV_SHUTDOWN(); });

  KV_FIREON();

  // R2a's own step still ends with the idle entries; then the scan starts at C1 again.
  EXPECT_EQ(trace(), (Trace{"IDLE", "R1", "IDLE", "R2a", "IDLE", "R1", "IDLE", "R2a", "IDLE", "R2b",
                            "IDLE", "R2c"}));
  EXPECT_EQ(field(srv::kRestart), Value(false));
}

TEST_F(FiringLoopTest, RestartDuringTheForwardPassStillLetsTheBackwardPassVisitOneRecord) {
  define({{"Main", "ON", "", "", {{"B1", "ON", {"R1", "R2", "R3"}}}}, stop_circuit()});
  arm_stop();
  add_idle();
  KV_SDDU();
  bool restarted = false;
  traced("R1", [&restarted] {
    if (!restarted) KV_RESTART();
    restarted = true;
  });

  KV_FIREON();

  EXPECT_EQ(trace(), concat({{"IDLE", "R1", "IDLE", "R3", "IDLE"},
                             {"R1", "IDLE", "R2", "IDLE", "R3", "IDLE"},
                             {"R3", "IDLE", "R2", "IDLE", "R1", "IDLE", "STOP"}}));
}

TEST_F(FiringLoopTest, ShutdownInAForwardPassFiresNothingFurther) {
  define({{"Main", "ON", "MRES", "M", {{"B1", "ON", {"R1", "R2", "R3"}}, {"B2", "ON", {"R4"}}}},
          {"Other", "ON", "", "", {{"B3", "ON", {"R5"}}}}});
  add_idle();
  KV_SDDU();
  Value seen_circuit, seen_branch, seen_res;
  traced("R2", [&] {
    seen_circuit = KV_GACIRCUIT();
    seen_branch = KV_GABRANCH();
    seen_res = KV_GARES();
    KV_SHUTDOWN();
  });

  KV_FIREON();

  EXPECT_EQ(trace(), (Trace{"IDLE", "M", "M", "R1", "M", "IDLE", "M", "R2"}));
  EXPECT_EQ(seen_circuit, Value("Main"));
  EXPECT_EQ(seen_branch, Value("B1"));
  EXPECT_EQ(seen_res, Value("R2"));
}

TEST_F(FiringLoopTest, OnlySwitchedOnBranchesOfTheServersOwnCircuitsAreFired) {
  define({{"Main", "ON", "", "", {{"Off", "OFF", {"R1"}}, {"On", " online", {"R2"}}}},
          stop_circuit()});
  arm_stop();
  // A second server with a circuit and branch of the same names: not this loop's business.
  KV_NEWSERVER(Value("Other"), Value("Slave"), Value("000"));
  define({{"Main", "ON", "", "", {{"On", "ON", {"X1"}}}}});
  set_active_server(1);

  KV_FIREON();
  EXPECT_EQ(trace(), (Trace{"R2", "STOP"}));
}

// The loop keeps what it looked up and walks each branch's own records; the table only grows
// while it runs, and what fired code adds must still be seen when a table walk would see it.
TEST_F(FiringLoopTest, AnAddressBoundWhileTheLoopRunsFiresFromTheNextTurn) {
  define({{"Main", "ON", "", "", {{"B1", "ON", {}}}}});
  KV_NRESIS(Value("R1"));  // not bound yet
  KV_NRESIS(Value("R2"));
  int calls = 0;
  traced("R2", [&calls] {
    if (++calls == 1) {
      bind_code("Circuits\\Main\\B1\\R1", "R1");
      bind_code("Circuits\\Main\\B1\\R2", "LATE");  // a second binding is never reached
    }
    if (calls == 2) KV_SHUTDOWN();
  });
  KV_NEWR(Value("R2()"), Value("Circuits\\Main\\B1\\R2"));

  KV_FIREON();
  EXPECT_EQ(trace(), (Trace{"R2", "R1", "R2"}));
}

// A table of bindings put in place of the old one (not grown) holds none of the kept ones.
TEST_F(FiringLoopTest, ABindingsTableReplacedWhileTheLoopRunsIsLookedUpAnew) {
  define({{"Main", "ON", "", "", {{"B1", "ON", {"R1", "R2"}}}}});
  traced("NEW", [] { KV_SHUTDOWN(); });
  traced("X");
  traced("R2", [] {
    auto binding = [](const char* code, const char* address) {
      return Value::list_of({Value(active_server()), Value(code), Value(address)});
    };
    set_public("KV_RESISTANCES", Value::list_of({binding("X()", "Circuits\\Main\\B1\\X"),
                                                 binding("NEW()", "Circuits\\Main\\B1\\R2")}));
  });

  KV_FIREON();
  EXPECT_EQ(trace(), (Trace{"R1", "R2", "NEW"}));
}

// What fired code changes in place mid-pass through the tables' accessors reaches the very next
// fire, though the loop keeps each resistance's address and binding between fires.
TEST_F(FiringLoopTest, ARecordChangedInPlaceMidPassIsSeenByTheNextFire) {
  struct Case {
    const char* change;
    std::function<void()> edit;  // run by R1 on its second call, once R2 and R3 have fired
    Trace fired;                 // R1, R2, R3 in one branch; the third R1 shuts down
  };
  const Case cases[] = {
      {"a binding's code text",
       [] { binding_table()[1][binding::kCode] = Value("NEW()"); },
       {"R1", "R2", "R3", "R1", "NEW", "R3", "R1"}},
      {"a resistance's name",
       [] { resistance_table()[1][resistance::kName] = Value("R3"); },
       {"R1", "R2", "R3", "R1", "R3", "R3", "R1"}},
      {"the resistance table cut",
       [] { resistance_table().pop_back(); },
       {"R1", "R2", "R3", "R1", "R2", "R1"}},
  };
  for (const Case& c : cases) {
    KV_ON();
    KV_NEWSERVER(Value("Srv"), Value("Slave"), Value("000"));
    define({{"Main", "ON", "", "", {{"B1", "ON", {"R1", "R2", "R3"}}}}});
    traced("NEW");
    int calls = 0;
    traced("R1", [&] {
      if (++calls == 2) c.edit();
      if (calls == 3) KV_SHUTDOWN();
    });
    process().publics.set("TRACE", Value::new_list());
    KV_FIREON();
    EXPECT_EQ(trace(), c.fired) << c.change;
  }
}

// The loop trusts what every fire reads (the tables, the server record, the kept bindings) while
// no table was written; what fired code writes mid-pass, by any way the framework offers, reaches
// the next fire, and each fired procedure still finds its own resistance's name in KV_SYSMEM.
TEST_F(FiringLoopTest, WhatFiredCodeWritesMidPassReachesTheNextFire) {
  auto copy = [](const Value& list) {
    Value out = Value::new_list();
    *out.list() = *list.list();
    return out;
  };
  auto record = [](const char* name) {
    return Value::list_of({Value(1), Value(1), Value(1), Value(2), Value(name)});
  };
  struct Case {
    const char* change;
    const char* editor;          // runs the edit on its second call, in the second turn
    std::function<void()> edit;  // R1, R2, R3 and the unbound R4 in one branch; R1 stops at 4
    Trace fired;
    Trace names = {};  // what each resistance's procedure finds in KV_SYSMEM, when not `fired`
  };
  const Case cases[] = {
      {"the resistance table replaced by a shorter one",
       "R1",
       [&] {
         set_public("KV_RES", Value::list_of({record("R1"), record("R3")}));
       },
       {"R1", "R2", "R3", "R1", "R3", "R1", "R3", "R1"}},
      {"the bindings table cut",
       "R1",
       [] { binding_table().resize(2); },
       {"R1", "R2", "R3", "R1", "R2", "R1", "R2", "R1"}},
      {"a binding added for an address that had none",
       "R1",
       [] { KV_NEWR(Value("R4()"), Value("Circuits\\Main\\B1\\R4")); },
       {"R1", "R2", "R3", "R1", "R2", "R3", "R4", "R1", "R2", "R3", "R4", "R1"}},
      {"the server table replaced",
       "R1",
       [&] { set_public("KV_SERVERS", Value::list_of({copy(servers()[0])})); },
       {"R1", "R2", "R3", "R1", "R2", "R3", "R1", "R2", "R3", "R1"}},
      {"the system memory replaced",
       "R1",
       [&] { set_public("KV_SYSMEM", copy(get_public("KV_SYSMEM"))); },
       {"R1", "R2", "R3", "R1", "R2", "R3", "R1", "R2", "R3", "R1"}},
      {"the idle entries replaced",
       "R1",
       [] {
         set_public("KV_IDLE",
                    Value::list_of({Value::list_of({Value(active_server()), Value("IDLER")})}));
       },
       // After each step, R4's too; at the turn's start; not after the step that shuts down.
       {"R1",   "R2", "R3",   "R1", "IDLE", "R2", "IDLE", "R3",   "IDLE", "IDLE",
        "IDLE", "R1", "IDLE", "R2", "IDLE", "R3", "IDLE", "IDLE", "IDLE", "R1"},
       {"R1", "R2", "R3", "R1", "R2", "R3", "R1", "R2", "R3", "R1"}},
      {"its own record renamed, by the resistance itself",
       "R2",
       [] { resistance_table()[1][resistance::kName] = Value("R3"); },
       {"R1", "R2", "R3", "R1", "R2", "R3", "R1", "R3", "R3", "R1"}},
      {"its own code text, by the resistance itself",
       "R2",
       [] { binding_table()[1][binding::kCode] = Value("NEW()"); },
       {"R1", "R2", "R3", "R1", "R2", "R3", "R1", "NEW", "R3", "R1"},
       {"R1", "R2", "R3", "R1", "R2", "R3", "R1", "R2", "R3", "R1"}},
      {"its own record replaced, by the resistance itself",
       "R2",
       [&] { resistance_table()[1] = record("R3"); },
       {"R1", "R2", "R3", "R1", "R2", "R3", "R1", "R3", "R3", "R1"}},
  };
  for (const Case& c : cases) {
    KV_ON();
    KV_NEWSERVER(Value("Srv"), Value("Slave"), Value("000"));
    define({{"Main", "ON", "", "", {{"B1", "ON", {"R1", "R2", "R3"}}}}});
    KV_NRESIS(Value("R4"));  // in B1, without a binding
    KV_NEWR(Value("IDLE()"), Value("IDLER"));
    traced("IDLE");
    Trace names;
    std::map<std::string, int> calls;
    for (const char* proc : {"R1", "R2", "R3", "R4", "NEW"}) {
      traced(proc, [&, proc] {
        names.push_back(KV_GARES().text_or_empty());
        const int n = ++calls[proc];
        if (proc == std::string(c.editor) && n == 2) c.edit();
        if (proc == std::string("R1") && n == 4) KV_SHUTDOWN();
      });
    }
    process().publics.set("TRACE", Value::new_list());
    KV_FIREON();
    EXPECT_EQ(trace(), c.fired) << c.change;
    EXPECT_EQ(names, c.names.empty() ? c.fired : c.names) << c.change;
  }
}

// A program should ask for a table again for each change, but one that changes a table through a
// list it kept from earlier, which no count of writes sees, still has the next fire see it grown
// or cut.
TEST_F(FiringLoopTest, ATableChangedThroughAListKeptFromEarlierIsSeenByTheNextFire) {
  struct Case {
    const char* change;
    const char* table;
    std::function<void(List&)> edit;  // by R1 on its second call; R1 stops on its third
    Trace fired;                      // R1, R2, R3 in one branch, and R4 bound but not defined
  } cases[] = {
      {"the resistances cut",
       "KV_RES",
       [](List& t) { t.resize(1); },
       {"R1", "R2", "R3", "R1", "R1"}},
      {"a resistance appended",
       "KV_RES",
       [](List& t) {
         t.push_back(Value::list_of({Value(1), Value(1), Value(1), Value(4), Value("R4")}));
       },
       {"R1", "R2", "R3", "R1", "R2", "R3", "R4", "R1"}},
      {"the bindings cut",
       "KV_RESISTANCES",
       [](List& t) { t.resize(2); },
       {"R1", "R2", "R3", "R1", "R2", "R1"}},
  };
  for (const Case& c : cases) {
    KV_ON();
    KV_NEWSERVER(Value("Srv"), Value("Slave"), Value("000"));
    define({{"Main", "ON", "", "", {{"B1", "ON", {"R1", "R2", "R3"}}}}});
    bind_code("Circuits\\Main\\B1\\R4", "R4");
    const Value kept = get_public(c.table);
    int calls = 0;
    traced("R1", [&] {
      if (++calls == 2) c.edit(*kept.list());
      if (calls == 3) KV_SHUTDOWN();
    });
    process().publics.set("TRACE", Value::new_list());
    KV_FIREON();
    EXPECT_EQ(trace(), c.fired) << c.change;
  }
}

// A step takes its resistance's name and address before the circuit resistance fires; a table
// put in place of KV_RES by the circuit resistance does not take them from it.
TEST_F(FiringLoopTest, ATableReplacedByTheCircuitResistanceLeavesTheStepItsAddress) {
  define({{"Main", "ON", "MRES", "M", {{"B1", "ON", {"R1", "R2"}}}}});
  int m_calls = 0;
  traced("M", [&m_calls] {
    // The ninth is the second turn's, just before R2: the same records in another table.
    if (++m_calls == 9) {
      Value copy = Value::new_list();
      *copy.list() = resistance_table();
      set_public("KV_RES", copy);
    }
  });
  Value seen;
  int r2_calls = 0;
  traced("R2", [&] {
    seen = KV_GARES();
    if (++r2_calls == 2) KV_SHUTDOWN();
  });

  KV_FIREON();
  EXPECT_EQ(trace(), (Trace{"M", "M", "R1", "M", "M", "R2", "M", "M", "M", "R1", "M", "M", "R2"}));
  EXPECT_EQ(seen, Value("R2"));
}

// The loop keeps what it looked up from one run to the next; what changed in between counts:
// a binding's code text, a procedure defined since, and records moved to other positions.
TEST_F(FiringLoopTest, ALoopStartedAgainSeesWhatChangedSinceItsLastRun) {
  define({{"Main", "ON", "", "", {{"B1", "ON", {"R1", "R2"}}}}, stop_circuit()});
  arm_stop();
  auto code_of = [](size_t binding) -> Value& {
    return (*binding_table()[binding].list())[binding::kCode - 1];
  };
  code_of(1) = Value("LATER()");  // R2's, not defined yet: its error ends the first run
  EXPECT_ANY_THROW(KV_FIREON());

  code_of(0) = Value("C()");
  traced("C");
  traced("LATER");
  const List before = resistance_table();
  set_public("KV_RES", Value::list_of({before[1], before[0]}));
  server_field(srv::kShutdown) = Value(false);
  KV_FIREON();

  EXPECT_EQ(trace(), (Trace{"R1", "LATER", "C", "STOP"}));
}

// The loop keeps the start-up resistance's binding from one run to the next, but for the address
// it was kept for: a start-up resistance set between runs is the one the backward pass fires.
TEST_F(FiringLoopTest, AStartUpResistanceSetBetweenRunsIsTheOneTheBackwardPassFires) {
  define({{"Main", "ON", "", "", {{"B1", "ON", {"R1"}}}}});
  KV_SDUP();
  bind_code("S1A", "S1");
  bind_code("S2A", "S2");
  traced("R1", [] { KV_SHUTDOWN(); });
  KV_SMSR(Value("S1A"));
  KV_FIREON();
  server_field(srv::kShutdown) = Value(false);
  KV_SMSR(Value("S2A"));
  KV_FIREON();
  // Each run: the start-up resistance as the loop starts, then before R1 in the backward pass.
  EXPECT_EQ(trace(), (Trace{"S1", "S1", "R1", "S2", "S2", "R1"}));
}

struct GrowthCase {
  int direction;
  std::string adder;    // adds R3 to the branch on its first call
  std::string stopper;  // shuts the server down on its second call
  Trace fired;
};

void PrintTo(const GrowthCase& c, std::ostream* os) {
  *os << "direction " << c.direction << ", " << c.adder << " adds R3, " << c.stopper << " stops";
}

class FiringGrowth : public FiringLoopTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(FiringGrowth, AResistanceAddedDuringAPassIsVisitedWhereTheTableWalkReachesIt) {
  const GrowthCase& c = GetParam();
  define({{"Main", "ON", "", "", {{"B1", "ON", {"R1", "R2"}}}}});
  field(srv::kDirection) = Value(c.direction);
  bool added = false;
  traced(c.adder, [&added] {
    if (added) return;
    added = true;
    KV_NRESIS(Value("R3"));
    bind_code("Circuits\\Main\\B1\\R3", "R3");
  });
  int calls = 0;
  traced(c.stopper, [&calls] {
    if (++calls == 2) KV_SHUTDOWN();
  });

  KV_FIREON();
  EXPECT_EQ(trace(), c.fired);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, FiringGrowth,
    ::testing::Values(
        // Forwards the new last record comes in the same pass.
        GrowthCase{1, "R1", "R2", {"R1", "R2", "R3", "R1", "R2"}},
        // Backwards the pass starts from the last record as it began: R3 waits for the next turn.
        GrowthCase{2, "R2", "R1", {"R2", "R1", "R3", "R2", "R1"}}),
    [](const ::testing::TestParamInfo<GrowthCase>& info) {
      return "Direction" + std::to_string(info.param.direction);
    });

TEST_F(FiringLoopTest, CodeThatLeavesAnotherServerActiveGoesOnWithThatServersRecords) {
  define({{"Main", "ON", "", "", {{"B1", "ON", {"R1", "R2"}}}}});
  KV_NEWSERVER(Value("Other"), Value("Slave"), Value("000"));
  define({{"Main", "ON", "", "", {{"B1", "ON", {"X1", "X2"}}}}});
  set_active_server(1);
  traced("R1", [] { set_active_server(2); });
  traced("X2", [] { KV_SHUTDOWN(); });

  KV_FIREON();
  // The pass goes on past R1 with the records of the server now active, as a walk of the
  // table comparing each record with the active server does.
  EXPECT_EQ(trace(), (Trace{"R1", "X1", "X2"}));
}

TEST_F(FiringLoopTest, ServerWithNoCircuitsFiresTheStartupResistanceAndReturns) {
  servers()[0][srv::kType] = Value("Network");
  set_startup();
  add_idle();

  KV_FIREON();

  EXPECT_EQ(trace(), (Trace{"S"}));
  EXPECT_EQ(fw_table(runtime_state().nets).size(), 1u);  // the system work ran
}

TEST_F(FiringLoopTest, ServiceServerRegistersItsHandlersAndRunsNoTurn) {
  servers()[0][srv::kType] = Value("DATA");
  define({{"Main", "ON", "", "", {{"B1", "ON", {"R1"}}}}});
  set_startup();
  add_idle();

  KV_FIREON();

  EXPECT_EQ(trace(), (Trace{"S"}));
  const List& lists = fw_table(runtime_state().sssys);
  EXPECT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[13].size(), 1u);
  EXPECT_EQ(lists[14].size(), 0u);
}

// ---- Idle entries --------------------------------------------------------------------------

TEST_F(FiringLoopTest, DoEventsTestsTheServerActiveAtEachEntry) {
  KV_NEWSERVER(Value("Second"), Value("Slave"), Value("000"));
  set_active_server(1);
  traced("A");
  traced("B");
  traced("C");
  KV_NEWR(Value("A()"), Value("EA"));
  KV_ADDRES(Value("EA"));
  set_active_server(2);
  KV_NEWR(Value("B()"), Value("EB"));
  KV_NEWR(Value("C()"), Value("EC"));
  KV_ADDRES(Value("EB"));
  KV_ADDRES(Value("EC"));

  struct Case {
    int shut_down;  // server whose shutdown flag is set, 0 none
    Trace fired;
  } cases[] = {
      {0, {"A", "B", "C"}},
      // Server 2 is shut down, but B is tested against server 1, the one active before it.
      {2, {"A", "B"}},
      // Server 1 is shut down: nothing runs, not even the entries of server 2.
      {1, {}},
  };
  for (const Case& c : cases) {
    process().publics.set("TRACE", Value::new_list());
    for (int s = 1; s <= 2; ++s) servers()[s - 1][srv::kShutdown] = Value(s == c.shut_down);
    set_active_server(1);
    KV_DOEVENTS();
    EXPECT_EQ(trace(), c.fired) << "shut down: " << c.shut_down;
    EXPECT_EQ(active_server(), 1);
  }
}

// A handler that recovers by throwing finds the caller's server active again.
TEST_F(FiringLoopTest, AnErrorUnwindingThroughAnIdleEntryLeavesTheCallersServerActive) {
  KV_NEWSERVER(Value("Second"), Value("Slave"), Value("000"));
  KV_NEWR(Value("NOSUCH()"), Value("E"));
  KV_ADDRES(Value("E"));
  set_active_server(1);
  EXPECT_THROW(KV_DOEVENTS(), testing::RaisedError);
  EXPECT_EQ(active_server(), 1);
}

TEST_F(FiringLoopTest, IdleEntriesRunAsTheirOwnServer) {
  KV_NEWSERVER(Value("Second"), Value("Slave"), Value("000"));
  int64_t seen = 0;
  traced("WHO", [&seen] { seen = active_server(); });
  KV_NEWR(Value("WHO()"), Value("E"));
  KV_ADDRES(Value("E"));
  set_active_server(1);
  KV_DOEVENTS();
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(active_server(), 1);
}

class SleepTest : public FiringLoopTest {
 protected:
  void SetUp() override {
    FiringLoopTest::SetUp();
    platform::set_monotonic_clock([this] { return now_; });
  }
  void TearDown() override {
    platform::set_monotonic_clock({});
    FiringLoopTest::TearDown();
  }
  int64_t now_ = 86'399'000;  // one second before midnight: the wait must not care
};

TEST_F(SleepTest, RunsTheIdleEntriesUntilTheTimeHasPassed) {
  int runs = 0;
  int64_t step = 0;
  traced("TICK", [&] {
    ++runs;
    now_ += step;
  });
  bind_code("TICKER", "TICK");
  KV_ADDRES(Value("TICKER"));
  struct Case {
    Value seconds;
    int64_t step_ms;
    int runs;
  } cases[] = {
      {Value("2"), 500, 4},   {Value("0.75"), 250, 3}, {Value(" 1 second"), 400, 3},
      {Value("abc"), 500, 0}, {Value(""), 500, 0},     {Value("-3"), 500, 0},
      {Value(1), 1000, 1},
  };
  for (const Case& c : cases) {
    runs = 0;
    step = c.step_ms;
    KV_SLEEPT(c.seconds);
    EXPECT_EQ(runs, c.runs) << display_text(c.seconds);
  }
}

// ---- Message check -------------------------------------------------------------------------

class FakeTable : public AreaTable {
 public:
  explicit FakeTable(std::string alias) : alias_(std::move(alias)) {}
  const std::string& alias() const override { return alias_; }
  int64_t recno() const override { return recno_; }
  void go(int64_t record) override { recno_ = record; }
  void close() override {}

 private:
  std::string alias_;
  int64_t recno_ = 1;
};

// What the test poll saw; the poll is a plain function, so it reports through here.
struct PollSeen {
  bool running = false;
  std::string alias;
  int64_t record = -1;
  std::string probe_alias;
  int64_t probe_record = -1;
  int polls = 0;
};
PollSeen* g_seen = nullptr;

void test_poll() {
  PollSeen& s = *g_seen;
  ++s.polls;
  s.running = sysmem(sm::kCheckRunning).logical_or(false);
  s.alias = sysmem(sm::kSavedAlias).text_or_empty();
  s.record = sysmem(sm::kSavedRecord).int_or(-1);
  // A handler wanders off to another table; code it fires still runs on the application's.
  WorkAreas& areas = process().areas;
  areas.find("APP")->go(9);
  areas.select("OTHER");
  KV_CALLR(Value("PROBE"));
  areas.find("APP")->go(9);
  areas.select("OTHER");
}

// Counts the turns of a loop that should have ended, and stops it after a few.
void counting_poll() {
  if (++g_seen->polls > 3) throw std::runtime_error("the firing loop did not stop");
}

class MessageCheckTest : public FiringLoopTest {
 protected:
  void SetUp() override {
    FiringLoopTest::SetUp();
    g_seen = &seen_;
    process().areas.open(std::make_unique<FakeTable>("OTHER"));
    process().areas.open(std::make_unique<FakeTable>("APP"));
    process().areas.current()->go(5);
  }
  void TearDown() override {
    InstallMessagePoll{nullptr};
    g_seen = nullptr;
    FiringLoopTest::TearDown();
  }
  PollSeen seen_;
};

TEST_F(MessageCheckTest, AtLevelOneTheCheckReturnsAtOnce) {
  InstallMessagePoll{test_poll};
  define({stop_circuit()});
  arm_stop();
  KV_FIREON();
  EXPECT_EQ(seen_.polls, 0);
  EXPECT_EQ(process().areas.selected_alias(), "APP");
}

TEST_F(MessageCheckTest, AtLevelTwoThePollRunsWithTheApplicationsWorkAreaRestored) {
  InstallMessagePoll{test_poll};
  KV_SVSL(Value("2"));
  traced("PROBE", [this] {
    seen_.probe_alias = process().areas.selected_alias();
    seen_.probe_record = process().areas.recno();
  });
  KV_NEWR(Value("PROBE()"), Value("PROBE"));
  define({stop_circuit()});
  arm_stop();

  KV_FIREON();

  EXPECT_EQ(seen_.polls, 1);
  EXPECT_TRUE(seen_.running);
  EXPECT_EQ(seen_.alias, "APP");
  EXPECT_EQ(seen_.record, 5);
  EXPECT_EQ(seen_.probe_alias, "APP");
  EXPECT_EQ(seen_.probe_record, 5);
  // After the check: the saved area is forgotten and the application's table is current again.
  EXPECT_EQ(sysmem(sm::kCheckRunning), Value(false));
  EXPECT_EQ(sysmem(sm::kSavedAlias), Value(""));
  EXPECT_EQ(sysmem(sm::kSavedRecord), Value(0));
  EXPECT_EQ(process().areas.selected_alias(), "APP");
  EXPECT_EQ(process().areas.recno(), 5);
}

TEST_F(MessageCheckTest, OnInsideFiredCodeEndsTheLoopOfTheDiscardedServer) {
  InstallMessagePoll{counting_poll};
  // The code switches the framework on again: the server and its circuits are gone. The level
  // is set to 2 only so that the test's poll sees every turn that follows.
  traced("RESET", [] {
    KV_ON();
    KV_SVSL(Value("2"));
  });
  for (const std::string where : {"idle entry", "start-up resistance", "resistance"}) {
    KV_ON();
    KV_NEWSERVER(Value("Srv"), Value("Slave"), Value("000"));
    define({{"Main", "ON", "", "", {{"B1", "ON", {where == "resistance" ? "RESET" : "R1"}}}}});
    KV_NEWR(Value("RESET()"), Value("RESET"));
    if (where == "idle entry") KV_ADDRES(Value("RESET"));
    if (where == "start-up resistance") KV_SMSR(Value("RESET"));
    seen_.polls = 0;
    KV_FIREON();
    EXPECT_LE(seen_.polls, 1) << where;
  }
}

TEST_F(MessageCheckTest, WithoutAnActiveServerTheLoopRaisesAndRunsNoTurn) {
  InstallMessagePoll{counting_poll};
  define({{"Main", "ON", "", "", {{"B1", "ON", {"R1"}}}}});
  KV_SVSL(Value("2"));
  set_active_server(0);
  std::vector<ErrorRecord> seen;
  ErrorHandler previous = set_error_handler([&seen](const ErrorRecord& e) {
    seen.push_back(e);
    return Value();
  });
  KV_FIREON();
  set_error_handler(std::move(previous));
  EXPECT_EQ(seen_.polls, 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].subcode, Value(3));
}

TEST_F(FiringLoopTest, VisibilityLevelIsTheNumberTheTextHolds) {
  static int startups = 0;
  const Level3Start previous = swap_level3_start([] { ++startups; });
  EXPECT_EQ(KV_GVSL(), Value(1));
  struct Case {
    const char* text;
    double level;
    bool l3;
  } cases[] = {{"2", 2, false}, {"abc", 0, false}, {" 1", 1, false}, {"3", 2, true}};
  for (const Case& c : cases) {
    sysmem(sm::kL3On) = Value(false);
    startups = 0;
    KV_SVSL(Value(c.text));
    EXPECT_EQ(KV_GVSL().num_or(-1), c.level) << c.text;
    EXPECT_EQ(sysmem(sm::kL3On), Value(c.l3)) << c.text;
    EXPECT_EQ(startups, c.l3 ? 1 : 0) << c.text;
  }
  swap_level3_start(previous);
}

}  // namespace
}  // namespace kv
