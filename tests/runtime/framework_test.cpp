/*
 * Checks the runtime's process-wide state: the public variables KV_ON sets up, the server records
 * KV_NEWSERVER adds, the runtime slot that points at them, and the search for a server's latest
 * record. The tests act on the one state behind process() and start with KV_ON already in effect;
 * those about calls made too early use reset_process() to undo that. Most operations work on the
 * active server, so the order of KV_NEWSERVER and set_active_server calls decides which record a
 * later step touches. The last tests capture the console to see what KV_VISIBLE turns on.
 */
#include "runtime/framework.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/console.h"
#include "runtime/circuits.h"
#include "runtime/state_cache.h"
#include "support/test_support.h"

namespace kv {
namespace {

using FrameworkState = testing::FrameworkTest;

TEST_F(FrameworkState, OnCreatesEveryVariableEmpty) {
  const char* tables[] = {"KV_SERVERS",   "KV_RESISTANCES", "KV_ATOMS",    "KV_SHELLS",
                          "KV_SUBSHELLS", "KV_VARS",        "KV_VESSELS",  "KV_VSATOMS",
                          "KV_REACTIONS", "KV_RITEMS",      "KV_CIRCUITS", "KV_BRANCHES",
                          "KV_RES",       "KV_VETOS",       "KV_CHANNELS", "KV_CONNECTIONS",
                          "KV_NETS",      "KV_VDFSA",       "KV_AREAS",    "KV_IDLE",
                          "KV_CLASSES",   "KV_OBJECTS",     "KV_SAP",      "KV_ESRES",
                          "KV_ESGOAL",    "KV_ESSTEP"};
  for (const char* t : tables) {
    // Looked up by pointer so that a missing variable fails here by name, before the size check
    // dereferences it.
    const Value* v = process().publics.find(t);
    ASSERT_TRUE(v && v->is_list()) << t;
    EXPECT_EQ(v->size(), 0u) << t;
  }
  EXPECT_FALSE(process().publics.get("KV_VISIBLE").logical());
  for (const char* n : {"KV_AS", "KV_FLAG", "KV_FLAG2", "KV_FLAG3"})
    EXPECT_EQ(process().publics.get(n), Value(0)) << n;
  Value sssys = process().publics.get("KV_SSSYS");
  ASSERT_EQ(sssys.size(), 23u);
  for (size_t i = 1; i <= 23; ++i) EXPECT_EQ(sssys[i].size(), 0u);
  // Both lists are empty, so comparing contents could not tell them apart; comparing what list()
  // returns can.
  EXPECT_NE(sssys[1].list(), sssys[2].list());  // 23 lists of their own
}

TEST_F(FrameworkState, SystemMemoryHoldsItsInitialValues) {
  Value m = process().publics.get("KV_SYSMEM");
  ASSERT_EQ(m.size(), 54u);
  // Field numbers count from 1. These sets and the fields 8, 28 and 33 account for 28 of the 54
  // fields; the other 26, such as field 1, must be 0.
  const std::set<int> lists = {4, 9, 24, 45, 47, 48, 49, 50};
  const std::set<int> empty_texts = {7, 25, 26, 27, 29, 32, 34, 35, 36, 37, 38, 41};
  const std::set<int> falses = {30, 40, 42, 43, 44};
  for (int f = 1; f <= 54; ++f) {
    const Value& v = m[static_cast<size_t>(f)];
    if (lists.count(f)) {
      EXPECT_TRUE(v.is_list() && v.size() == 0) << f;
    } else if (empty_texts.count(f)) {
      EXPECT_EQ(v, Value("")) << f;
    } else if (falses.count(f)) {
      EXPECT_EQ(v, Value(false)) << f;
    } else if (f == 33) {
      EXPECT_EQ(v, Value(true));
    } else if (f == 8 || f == 28) {
      EXPECT_EQ(v, Value(1)) << f;
    } else {
      EXPECT_EQ(v, Value(0)) << f;
    }
  }
}

TEST_F(FrameworkState, ServersBecomeActiveWithFreshCounters) {
  KV_NEWSERVER("Server1", "Slave", "000");
  EXPECT_EQ(active_server(), 1);
  // Server 1 is still active, so the 5 goes into its record; the server created next must not take
  // it over.
  server_field(srv::kCircuitCount) = Value(5);
  KV_NEWSERVER("Server2", "Master", "001");
  EXPECT_EQ(active_server(), 2);
  // The server list is indexed from 0 while active_server() and the fields of a record count from
  // 1, so server 2 is element 1.
  const Value& s2 = servers()[1];
  ASSERT_EQ(s2.size(), 38u);
  EXPECT_EQ(s2[srv::kName], Value("Server2"));
  EXPECT_EQ(s2[srv::kType], Value("Master"));
  EXPECT_EQ(s2[srv::kEigen], Value("001"));
  for (int f = srv::kAtomCount; f <= srv::kConnectionCount; ++f) EXPECT_EQ(s2[f], Value(0)) << f;
  EXPECT_EQ(s2[srv::kDirection], Value(1));
  EXPECT_EQ(s2[srv::kFirstPoll], Value(true));
  EXPECT_EQ(s2[srv::kShutdown], Value(false));
  EXPECT_TRUE(s2[srv::kConnectionIds].is_list());
  EXPECT_NE(s2[srv::kConnectionIds].list(), servers()[0][srv::kConnectionIds].list());
}

TEST_F(FrameworkState, OnAgainDiscardsEverything) {
  KV_NEWSERVER("S", "Slave", "000");
  // The address is kept across KV_ON: holders of such a pointer would be left dangling if the
  // variable were removed and added again.
  Value* slot = process().publics.find("KV_SERVERS");
  KV_ON();
  EXPECT_EQ(process().publics.find("KV_SERVERS"), slot);  // same variable, new value
  EXPECT_EQ(servers().size(), 0u);
  EXPECT_EQ(active_server(), 0);
}

// The runtime's slot starts anew in place, so code up the stack that holds it stays valid; the
// count of runs goes on and other layers' slots are left alone.
TEST_F(FrameworkState, OnAgainRenewsTheRuntimeSlotInPlace) {
  struct AppMark {
    int n = 0;
  };
  // A reference, not a copy, so the checks after KV_ON read the renewed slot itself.
  RuntimeState& before = runtime_state();
  const uint64_t runs = before.on_runs;
  KV_NEWSERVER("S", "Slave", "000");
  KV_NEWR("KV_FLAG", "A");
  // A is bound to the text KV_FLAG, whose initial value is 0, hence the answer.
  ASSERT_EQ(call_address("A"), Value(0));  // indexes the binding
  // Only one server exists, so 99 can't arise by itself, and a 0 afterwards shows that the slot
  // was renewed.
  before.last_call.server = 99;
  process().layers.get<AppMark>(Layer::App).n = 5;
  KV_ON();
  EXPECT_EQ(&runtime_state(), &before);
  EXPECT_EQ(before.on_runs, runs + 1);
  EXPECT_EQ(before.last_call.server, 0);
  EXPECT_EQ(before.servers, process().publics.find("KV_SERVERS"));
  ASSERT_NE(process().layers.find<AppMark>(Layer::App), nullptr);
  EXPECT_EQ(process().layers.find<AppMark>(Layer::App)->n, 5);
}

TEST_F(FrameworkState, ProceduresCanBeCalledFromCodeTexts) {
  evaluate("KV_NEWSERVER('Server1', 'Slave', '000')");
  EXPECT_EQ(servers().size(), 1u);
  evaluate("KV_ON()");
  EXPECT_EQ(servers().size(), 0u);
}

TEST_F(FrameworkState, OperationsBeforeOnAreRuntimeErrors) {
  reset_process();
  testing::ErrorCatcher catcher;
  EXPECT_THROW(KV_NEWSERVER("S", "Slave", "000"), testing::RaisedError);
  ASSERT_FALSE(catcher.errors().empty());
  EXPECT_EQ(catcher.errors()[0].subsystem, Value("KV"));
}

TEST_F(FrameworkState, OperationsBeforeOnWithAHandlerThatReturnsDoNoHarm) {
  reset_process();
  std::vector<ErrorRecord> seen;
  // This handler returns instead of throwing, so each operation carries on past its error and has
  // to cope with the absent tables.
  ErrorHandler previous = set_error_handler([&seen](const ErrorRecord& e) {
    seen.push_back(e);
    return Value();
  });
  for (const char* text : {"KV_NEWSERVER('S', 'Slave', '000')", "KV_CALLR('A')", "KV_GARES()",
                           "KV_SYSRUN(1)", "KV_GVSL()", "KV_SERTYPE()"}) {
    // Emptied for each text, so an error from an earlier operation can't satisfy the check for
    // this one.
    seen.clear();
    evaluate(text);
    ASSERT_FALSE(seen.empty()) << text;
    EXPECT_EQ(seen[0].subsystem, Value("KV")) << text;
  }
  set_error_handler(std::move(previous));
}

// The most recent record of a kind: the last of the active server's records whose number is
// the server's counter, in any table laid out as (server, number, ...).
TEST_F(FrameworkState, TheMostRecentRecordIsTheActiveServersLastOfItsCount) {
  auto rec = [](int server, int number) { return Value::list_of({Value(server), Value(number)}); };
  struct Case {
    const char* name;
    std::vector<Value> rows;
    int counter;  // the active server's count (server 2 is active)
    // Position counted from 1, with 0 for no match. With server 2 active and a count of 1, the
    // rows (2,1), (1,1), (2,1) match at 1 and 3, and the later one, 3, is wanted.
    size_t want;
  };
  const Case cases[] = {
      {"empty table", {}, 1, 0},
      {"counter still 0", {rec(2, 0)}, 0, 0},
      {"only another server's", {rec(1, 1), rec(3, 1)}, 1, 0},
      {"the one of the count", {rec(2, 1), rec(2, 2), rec(1, 2)}, 2, 2},
      {"the last of two alike", {rec(2, 1), rec(1, 1), rec(2, 1)}, 1, 3},
      {"a lower number is not it", {rec(2, 1)}, 2, 0},
  };
  KV_NEWSERVER("One", "Slave", "1");
  KV_NEWSERVER("Two", "Slave", "2");
  for (const Case& c : cases) {
    List table(c.rows.begin(), c.rows.end());
    server_field(srv::kCircuitCount) = Value(c.counter);
    EXPECT_EQ(most_recent_record(table, srv::kCircuitCount, 1, 2), c.want) << c.name;
  }
  set_active_server(0);
  // The row's server number equals the active server 0, so a search that merely compared numbers
  // could wrongly find it.
  List one{rec(0, 0)};
  EXPECT_EQ(most_recent_record(one, srv::kCircuitCount, 1, 2), 0u) << "no server active";
}

class TraceScreen : public testing::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    // Capturing starts after the base set-up, so out_ holds just what the test body prints.
    platform::console_capture([this](std::string_view s) { out_ += s; });
  }
  void TearDown() override {
    // The callback uses this object's out_, so it is removed before the fixture goes away.
    platform::console_capture(nullptr);
    FrameworkTest::TearDown();
  }
  std::string out_;
};

TEST_F(TraceScreen, SilentUnlessVisible) {
  KV_NEWSERVER("Server1", "Slave", "000");
  EXPECT_EQ(out_, "");
}

TEST_F(TraceScreen, ShowsTheNewServer) {
  // KV_ON leaves KV_VISIBLE false, so the trace has to be switched on before the server is
  // created.
  process().publics.set("KV_VISIBLE", Value(true));
  KV_NEWSERVER("Server1", "Slave", "000");
  EXPECT_EQ(out_.substr(0, 4), "\x1b[0;");  // colours first
  // ESC[2J is the ANSI sequence that clears the whole screen.
  EXPECT_NE(out_.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(out_.find(" Creating New Server...\n\n\n SERVER NAME                : Server1\n"),
            std::string::npos);
  // Counters are padded on the left to line up in a column, unlike the server's name, which
  // follows its colon directly.
  EXPECT_NE(out_.find(" ATOMS NUMBER               :          0\n"), std::string::npos);
  EXPECT_NE(out_.find(" CONNECTIONS NUMBER         :          0\n"), std::string::npos);
}

}  // namespace
}  // namespace kv
