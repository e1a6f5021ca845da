/*
 * Runs the application's startup afresh for each test, on the headless toolkit, and checks what it
 * leaves behind. The fixture resets the process and calls INIT_MAIN and then MAIN, so a test body
 * begins with the runtime tables filled and win1 in place. The tests read those tables through the
 * process's public variables, or drive the runtime further with queued events and direct calls.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include "app/toolkit/headless.h"
#include "app/toolkit/toolkit.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace kv {
namespace {

namespace hl = tk::headless;

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_process();
    tk::use_headless();
    // Created before INIT_MAIN, so that an error raised during startup itself is recorded too.
    errors_ = std::make_unique<testing::ErrorCatcher>();
    call("INIT_MAIN");
    call("MAIN");  // headless: returns once the window's event queue is empty
  }
  void TearDown() override {
    errors_.reset();
    reset_process();
  }
  static const List& table(const char* name) { return *process().publics.get(name).list(); }
  std::unique_ptr<testing::ErrorCatcher> errors_;
};

TEST_F(Startup, LeavesTheRuntimeTablesAsDescribed) {
  const List& s = table("KV_SERVERS");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0][srv::kName], Value("Server1"));
  EXPECT_EQ(s[0][srv::kType], Value("Slave"));
  EXPECT_EQ(s[0][srv::kEigen], Value("000"));
  EXPECT_EQ(s[0][srv::kCircuitCount], Value(1));
  EXPECT_EQ(s[0][srv::kBranchCount], Value(1));
  EXPECT_EQ(s[0][srv::kResistanceCount], Value(2));
  EXPECT_EQ(s[0][srv::kAtomCount], Value(0));

  // The rows of a table count from 0, but the fields of a row count from 1, hence the start at 1:
  // for KV_IDLE, r[1] is compared with 1 and r[2] with "WIN32EVENTS". The size check comes first,
  // so the loop stays within the row.
  auto same = [](const Value& r, std::initializer_list<Value> want) {
    if (!r.is_list() || r.size() != want.size()) return false;
    size_t i = 1;
    for (const Value& w : want)
      if (!(r[i++] == w)) return false;
    return true;
  };
  ASSERT_EQ(table("KV_CIRCUITS").size(), 1u);
  EXPECT_TRUE(same(table("KV_CIRCUITS")[0], {1, 1, "Main", "", "OFF"}));
  ASSERT_EQ(table("KV_BRANCHES").size(), 1u);
  EXPECT_TRUE(same(table("KV_BRANCHES")[0], {1, 1, 1, "Main", 0, "OFF"}));
  ASSERT_EQ(table("KV_RES").size(), 2u);
  EXPECT_TRUE(same(table("KV_RES")[0], {1, 1, 1, 1, "Main"}));
  EXPECT_TRUE(same(table("KV_RES")[1], {1, 1, 1, 2, "Mycalc"}));
  ASSERT_EQ(table("KV_RESISTANCES").size(), 3u);
  EXPECT_TRUE(same(table("KV_RESISTANCES")[0], {1, "WIN32EVENTS()", "WIN32EVENTS"}));
  EXPECT_TRUE(same(table("KV_RESISTANCES")[1], {1, "RPEPPI1()", "Circuits\\Main\\Main\\Main"}));
  EXPECT_TRUE(same(table("KV_RESISTANCES")[2], {1, "RPEPPI2()", "Circuits\\Main\\Main\\Mycalc"}));
  ASSERT_EQ(table("KV_IDLE").size(), 1u);
  EXPECT_TRUE(same(table("KV_IDLE")[0], {1, "WIN32EVENTS"}));

  for (const char* t : {"KV_ATOMS", "KV_VARS", "KV_VESSELS", "KV_REACTIONS", "KV_VETOS",
                        "KV_CHANNELS", "KV_CONNECTIONS", "KV_NETS", "KV_CLASSES", "KV_OBJECTS"})
    EXPECT_EQ(table(t).size(), 0u) << t;
  EXPECT_EQ(table("KV_ESRES").size(), 2u);
  EXPECT_EQ(table("KV_ESGOAL").size(), 2u);
  // The 89 steps of Main plus the 184 of Mycalc.
  EXPECT_EQ(table("KV_ESSTEP").size(), 273u);

  EXPECT_EQ(process().publics.get("KV_FLAG3"), Value(3));
  EXPECT_EQ(process().publics.get("KV_FLAG"), Value(4));
  EXPECT_EQ(process().publics.get("KV_FLAG2"), Value(3));
  EXPECT_EQ(sysmem(sm::kLevel), Value(1));
  EXPECT_TRUE(errors_->errors().empty());
}

TEST_F(Startup, TheCalculationResistanceChangesNothing) {
  std::vector<size_t> before;
  const char* tables[] = {"KV_SERVERS", "KV_RESISTANCES", "KV_CIRCUITS", "KV_RES", "KV_IDLE"};
  for (const char* t : tables) before.push_back(table(t).size());
  EXPECT_EQ(KV_CALLR("Circuits\\Main\\Main\\Mycalc"), Value());
  std::vector<size_t> after;
  for (const char* t : tables) after.push_back(table(t).size());
  EXPECT_EQ(before, after);
  EXPECT_EQ(hl::text("win1", "edit1"), "");
  EXPECT_TRUE(errors_->errors().empty());
}

TEST_F(Startup, TheIdleEntryHandlesPendingMessages) {
  hl::queue_type("win1", "text5", "16");
  // MAIN has already emptied the queue, so the typed text is the one event waiting.
  EXPECT_EQ(hl::queued(), 1u);
  KV_CALLR("WIN32EVENTS");
  EXPECT_EQ(hl::queued(), 0u);
  EXPECT_EQ(hl::text("win1", "text5"), "16");
}

TEST_F(Startup, StartServerRunsTheFiringLoopOfTheActiveServer) {
  testing::add_tracing_proc("BOOT");
  // The procedure both leaves a trace and calls KV_SHUTDOWN, which lets STARTSERVER return. A
  // single "BOOT" in the trace shows that the resistance fired and that the loop ended before
  // firing it again.
  process().procedures.add("STOP", [](Args) {
    call("BOOT");
    call("KV_SHUTDOWN");
    return Value();
  });
  KV_NEWR("STOP()", "Boot");
  evaluate("KV_SMSR('Boot')");
  call("STARTSERVER");
  EXPECT_EQ(testing::trace(), (std::vector<std::string>{"BOOT"}));
}

TEST_F(Startup, ClosingTheWindowEndsTheProcessWithCodeZero) {
  KV_REQUIRE_FORK();
  // The block runs in a child process. _Exit(3) is reached if run_events() returns, so a close
  // that fails to end the process shows up as code 3 instead of 0.
  EXPECT_EXIT(
      {
        hl::on_exit(nullptr);  // the real end of the process
        hl::queue_close("win1");
        hl::run_events();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  // The first child ended on its own, so win1 is still there for this one, which leaves through
  // the menu.
  EXPECT_EXIT(
      {
        hl::on_exit(nullptr);
        hl::queue_menu("win1", {"File", "Exit"});
        hl::run_events();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kv
