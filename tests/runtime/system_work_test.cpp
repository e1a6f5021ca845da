// Server types, networks, start procedures, handler registration and system events.
#include "runtime/system_work.h"

#include "runtime/firing_helpers.h"
#include "runtime/state_cache.h"

namespace kv {
namespace {

using testing::RaisedError;
using testing::trace;
using testing::traced;
using Trace = std::vector<std::string>;

// Base of the system work tests. It reaches straight into the framework's own tables, so a test
// can check what KV_SYSWORK and the KV_SYS functions stored as well as what they returned.
class SystemWorkTest : public testing::FrameworkTest {
 protected:
  List& nets() { return fw_table(runtime_state().nets); }
  // Events are numbered from 1 but their entries are stored from 0, so event 7 is found at index
  // 6. An `e` of 0 would index before the first entry; the loops here start at 1 for that reason.
  List& event_list(int e) { return *fw_table(runtime_state().sssys)[e - 1].list(); }
  // The returned number is read back from the active server, which relies on KV_NEWSERVER making
  // the server it creates the active one. Callers keep the number to switch back with
  // set_active_server or to compare later.
  int64_t new_server(const char* name, const char* type, const char* eigen = "000") {
    KV_NEWSERVER(Value(name), Value(type), Value(eigen));
    return active_server();
  }
};

// Blanks at both ends and a leading tab are dropped, but a trailing tab is not, so "DATA\t" gives
// 0. Inner blanks count too: "SUPER  DATA" with two blanks is unknown. "DAT" and "DATAX" rule out
// a match by prefix in either direction.
TEST_F(SystemWorkTest, TypeTextIsTrimmedUpperCasedAndComparedInFull) {
  struct Case {
    const char* text;
    int number;
  } cases[] = {
      {"network ", 5},    {"  Slave", 3},     {"\tprocedure", 1},
      {"Class", 2},       {"MASTER", 4},      {"connection", 6},
      {"data", 7},        {"Code", 8},        {"veto", 9},
      {"Super Data", 10}, {"SUPER CODE", 11}, {"super veto", 12},
      {"korvant", 13},    {"SUPER  DATA", 0}, {"DATAX", 0},
      {"DAT", 0},         {"DATA\t", 0},      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server_type_number(c.text), c.number) << '"' << c.text << '"';
    // The same text goes through server creation as well, so the number stored with the server has
    // to agree with the one from the direct lookup, including 0 for an unknown type.
    new_server("S", c.text);
    EXPECT_EQ(KV_SERTYPE(), c.number) << '"' << c.text << '"';
  }
  // Only the name is trimmed and upper-cased; the third argument comes back with its leading
  // blank.
  new_server(" my server ", "Slave", " 042");
  EXPECT_EQ(KV_SERNAME(), Value("MY SERVER"));
  EXPECT_EQ(KV_SEREIGEN(), Value(" 042"));
}

TEST_F(SystemWorkTest, NetworkServerFoundsANetworkAndRunsTheStartProceduresOnce) {
  Trace order;
  for (const char* name : {"DS_START", "CS_START", "SS_START"}) traced(name);
  // A start procedure may make another server active; the network server is active again after.
  traced("DS_START", [] { KV_NEWSERVER(Value("Made"), Value("Slave"), Value("000")); });
  // The names are given in lower case and with blanks around them, yet the trace below expects all
  // three procedures to run, so finding a start procedure depends on neither.
  KV_SETDS(Value("ds_start"));
  KV_SETCS(Value(" CS_START "));
  KV_SETSS(Value("SS_START"));
  sysmem(sm::kNewNetType) = Value("T1");
  int64_t hub = new_server("hub", "network ", "001");

  EXPECT_TRUE(KV_SYSWORK());

  EXPECT_EQ(trace(), (Trace{"DS_START", "CS_START", "SS_START"}));
  EXPECT_EQ(active_server(), hub);
  for (int f = sm::kDataStart; f <= sm::kSuperStart; ++f) EXPECT_EQ(sysmem(f), Value("")) << f;
  ASSERT_EQ(nets().size(), 1u);
  EXPECT_EQ(nets()[0][net::kName], Value("HUB"));
  EXPECT_EQ(nets()[0][net::kType], Value("T1"));
  // A List counts from 0 and a list held in a Value from 1, hence nets()[0] beside members[1]. The
  // reference is used again after the worker has joined, which adds no network, but not after the
  // second hub start, which does.
  const Value& members = nets()[0][net::kMembers];
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[1][member::kName], Value("HUB"));
  EXPECT_EQ(members[1][member::kType], Value(5));
  EXPECT_EQ(members[1][member::kEigen], Value("001"));
  EXPECT_EQ(sysmem(sm::kNetName), Value("HUB"));

  // An ordinary server started afterwards joins it.
  new_server(" worker ", "Procedure", "002");
  EXPECT_TRUE(KV_SYSWORK());
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[2][member::kName], Value("WORKER"));
  EXPECT_EQ(members[2][member::kType], Value(1));
  EXPECT_EQ(members[2][member::kEigen], Value("002"));
  EXPECT_EQ(KV_GETNETNAME(), Value("HUB"));
  EXPECT_EQ(KV_GETNETTYPE(), Value("T1"));

  // The fields were cleared: a second start runs no start procedure.
  set_active_server(hub);
  KV_SYSWORK();
  EXPECT_EQ(trace().size(), 3u);
  // Starting the same network server again founds a second network; the entry with the same name
  // is not reused.
  EXPECT_EQ(nets().size(), 2u);
}

TEST_F(SystemWorkTest, StartProcedureThatDoesNotExistIsARunTimeError) {
  // Setting an unknown name is accepted without complaint; the error comes only when KV_SYSWORK
  // tries to run the procedure.
  KV_SETCS(Value("NO_SUCH_PROC"));
  new_server("Hub", "Network");
  try {
    KV_SYSWORK();
    ADD_FAILURE() << "no error raised";
  } catch (const RaisedError& e) {
    EXPECT_EQ(e.record.gencode, kGenNoFunc);
  }
}

// A start procedure that makes another server active and fails, under a handler that recovers
// by throwing, leaves the network server active.
TEST_F(SystemWorkTest, AnErrorUnwindingThroughAStartProcedureLeavesTheServerActive) {
  traced("DS_START", [] {
    // The new server has to be made before the failing call. With the error first, the hub would
    // still be active anyway and the check at the end would prove nothing.
    KV_NEWSERVER(Value("Made"), Value("Slave"), Value("000"));
    evaluate("NOSUCH()");
  });
  KV_SETDS(Value("DS_START"));
  int64_t hub = new_server("Hub", "Network");
  EXPECT_THROW(KV_SYSWORK(), RaisedError);
  EXPECT_EQ(active_server(), hub);
}

TEST_F(SystemWorkTest, OrdinaryServerWithoutANetworkBelongsToNone) {
  new_server("Lonely", "Slave");
  EXPECT_TRUE(KV_SYSWORK());
  EXPECT_TRUE(nets().empty());
  EXPECT_EQ(KV_GETNETNAME(), Value(""));
  // Without a network the name is an empty text, while the type is an empty Value and not a text.
  EXPECT_EQ(KV_GETNETTYPE(), Value());
  KV_SASER(Value("X"), Value(3), Value("0"));  // no current network: nothing to join
  EXPECT_TRUE(nets().empty());
}

// The events fall into three ranges: 1 to 14 for data, 15 to 20 for code and 21 to 23 for veto. A
// KORVANT server covers all three. Each entry carries the server's own type number, so "super
// code" registers the code range under 11.
TEST_F(SystemWorkTest, ServiceServersRegisterTheirEventsUnderTheCurrentNetwork) {
  new_server("Hub", "Network");
  KV_SYSWORK();
  struct Case {
    const char* type;
    int first, last, number;
  } cases[] = {
      {"DATA", 1, 14, 7}, {"super code", 15, 20, 11}, {"Veto", 21, 23, 9}, {"KORVANT", 1, 23, 13}};
  for (const Case& c : cases) {
    // The lists are emptied for each case, since the entries of the previous service server would
    // otherwise break the checks for empty lists and for exactly one entry.
    for (int e = 1; e <= kSystemEvents; ++e) event_list(e).clear();
    int64_t me = new_server("Service", c.type);
    // Service servers get false from KV_SYSWORK, where network and ordinary servers get true in
    // the tests above.
    EXPECT_FALSE(KV_SYSWORK()) << c.type;
    for (int e = 1; e <= kSystemEvents; ++e) {
      const List& l = event_list(e);
      if (e < c.first || e > c.last) {
        EXPECT_TRUE(l.empty()) << c.type << " event " << e;
        continue;
      }
      ASSERT_EQ(l.size(), 1u) << c.type << " event " << e;
      EXPECT_EQ(l[0][handler::kAddress], Value(event_address(e)));
      EXPECT_EQ(l[0][handler::kType], Value(c.number));
      EXPECT_EQ(l[0][handler::kNetwork], Value("HUB"));
      EXPECT_EQ(l[0][handler::kServer], Value(me));
    }
  }
  EXPECT_EQ(event_address(7), "Circuits\\networks_data_events\\SubShells_Events\\electron_add");
  EXPECT_EQ(event_address(23), "Circuits\\networks_veto_events\\Veto_Events\\Veto_refused");
}

TEST_F(SystemWorkTest, KorvantServersLoopRegistersAllTwentyThreeAndRunsNoTurn) {
  new_server("K", "Korvant");
  // A branch that is switched on gives a turn something to run, so the empty trace below shows
  // that KV_FIREON took the registering path instead. No network was founded first, and the events
  // are registered all the same.
  testing::define({{"Main", "ON", "", "", {{"B", "ON", {"R1"}}}}});
  KV_FIREON();
  size_t total = 0;
  for (int e = 1; e <= kSystemEvents; ++e) total += event_list(e).size();
  EXPECT_EQ(total, 23u);
  EXPECT_TRUE(trace().empty());
}

// ---- Raising events --------------------------------------------------------------------------

class SysRunTest : public SystemWorkTest {
 protected:
  void SetUp() override {
    SystemWorkTest::SetUp();
    // The caller is a network server, so after KV_SYSWORK the current network is HUB. add_handler
    // uses that name by default, which puts its handlers in the caller's network.
    caller_ = new_server("Hub", "Network");
    KV_SYSWORK();
  }
  // A data server with a handler for event 7 that records its name and refuses when told to.
  void add_handler(const char* name, bool refuse, const char* network = nullptr) {
    int64_t me = new_server(name, "Data");
    std::string proc = std::string("H_") + name;
    traced(proc, [me, refuse] {
      // While a handler runs, the server that registered it must be the active one, not the caller
      // that raised the event.
      EXPECT_EQ(active_server(), me);
      if (refuse) KV_SFOFF();
    });
    // Two steps are needed: KV_NEWR binds the procedure to the address, and KV_SYSADD enters the
    // address in the event's list. Both act while the new server is active, as does KV_SERTYPE, so
    // the caller is put back only afterwards.
    KV_NEWR(Value(proc + "()"), Value(event_address(7)));
    Value net = network ? Value(network) : sysmem(sm::kNetName);
    KV_SYSADD(Value(7), Value(event_address(7)), Value(KV_SERTYPE()), net);
    set_active_server(caller_);
  }
  int64_t caller_ = 0;
};

// The flag is set to true again before each handler, so an earlier refusal does not survive a
// later handler. With refusals {true, false} the first switches it off, the second starts from
// true and leaves it, and the verdict is true; {false, true} ends in false.
TEST_F(SysRunTest, VerdictIsTheFlagAsTheLastHandlerLeftIt) {
  struct Case {
    const char* name;
    std::vector<bool> refusals;
    bool verdict;
  } cases[] = {
      {"first refuses", {true, false}, true},
      {"last refuses", {false, true}, false},
      {"both refuse", {true, true}, false},
      {"no handler", {}, true},
  };
  KV_SYSON();
  for (const Case& c : cases) {
    event_list(7).clear();
    process().publics.set("TRACE", Value::new_list());
    std::string n = "A";
    for (bool refuse : c.refusals) {
      // Four letters of the case name plus a running letter keep the procedure names distinct, as
      // in H_firsA and H_firsB, so no handler replaces the body of another.
      add_handler((std::string(c.name).substr(0, 4) + n).c_str(), refuse);
      n[0]++;
    }
    EXPECT_EQ(KV_SYSRUN(Value(7)), Value(c.verdict)) << c.name;
    EXPECT_EQ(trace().size(), c.refusals.size()) << c.name;
    EXPECT_EQ(active_server(), caller_) << c.name;
    EXPECT_EQ(sysmem(sm::kSysFlag), Value(true)) << c.name;  // true between events
  }
}

// A handler that recovers by throwing finds the caller's server active again.
TEST_F(SysRunTest, AnErrorUnwindingThroughAHandlerLeavesTheCallersServerActive) {
  KV_SYSON();
  add_handler("Boom", false);
  // This replaces the recording body that add_handler gave H_Boom. The binding and the list entry
  // stay as they were and now lead to the failing one.
  traced("H_Boom", [] { evaluate("NOSUCH"); });
  EXPECT_THROW(KV_SYSRUN(Value(7)), testing::RaisedError);
  EXPECT_EQ(active_server(), caller_);
}

TEST_F(SysRunTest, OnlyHandlersOfTheCallersNetworkRunAndOnlyWhileSystemWorkIsOn) {
  add_handler("Mine", false);
  add_handler("Foreign", true, "ELSEWHERE");
  add_handler("Padded", false, " hub ");

  EXPECT_EQ(KV_SYSSTATUS(), Value(false));
  EXPECT_EQ(KV_SYSRUN(Value(7)), Value(true));
  EXPECT_TRUE(trace().empty());

  KV_SYSON();
  EXPECT_EQ(KV_SYSSTATUS(), Value(true));
  EXPECT_EQ(KV_SYSRUN(Value(7)), Value(true));
  // Handlers run in the order they were registered. " hub " counts as the caller's network HUB, so
  // this comparison ignores case and outer blanks, unlike the one in KV_SYSDEL.
  EXPECT_EQ(trace(), (Trace{"H_Mine", "H_Padded"}));

  KV_SYSOFF();
  EXPECT_EQ(KV_SYSRUN(Value(7)), Value(true));
  EXPECT_EQ(trace().size(), 2u);
}

TEST_F(SysRunTest, HandlerAddressWithoutABindingIsSkipped) {
  KV_SYSON();
  KV_SYSADD(Value(3), Value("Circuits\\nothing\\bound\\here"), Value(7), Value("HUB"));
  KV_SFOFF();  // left over from before the event: an unbound handler still resets it
  EXPECT_EQ(KV_SYSRUN(Value(3)), Value(false));
  EXPECT_EQ(sysmem(sm::kSysFlag), Value(true));
}

TEST_F(SystemWorkTest, SysDelRemovesByPrefixKeepingCaseAndBlanks) {
  new_server("Svc", "Data");
  // Every case starts from four entries: three of type 7 under HUB and one of type 8 under OTHER.
  // `left` is what remains of them, so "Circuits\\a" with type 7 takes x and y and leaves 2, and a
  // 4 means that nothing matched.
  auto fill = [this] {
    event_list(2).clear();
    for (const char* a : {"Circuits\\a\\x", "Circuits\\a\\y", "Circuits\\b"})
      KV_SYSADD(Value(2), Value(a), Value(7), Value("HUB"));
    KV_SYSADD(Value(2), Value("Circuits\\a\\z"), Value(8), Value("OTHER"));
  };
  struct Case {
    const char* address;
    Value type;
    const char* network;
    size_t left;
  } cases[] = {
      {"Circuits\\a", Value(7), "HUB", 2},   // both addresses beginning so, not type 8's
      {"Circuits\\a", Value(7), "", 2},      // an empty network name matches every entry
      {"", Value(7), "", 1},                 // every type-7 entry
      {"", Value(8), "OT", 3},               // network prefix
      {"circuits\\a", Value(7), "HUB", 4},   // case kept
      {" Circuits\\a", Value(7), "HUB", 4},  // blanks kept
      {"Circuits\\a", Value(7), "hub", 4},
      {"Circuits\\a", Value(9), "", 4},    // type must be equal
      {"Circuits\\a", Value("7"), "", 4},  // a text is no type number
  };
  for (const Case& c : cases) {
    fill();
    KV_SYSDEL(Value(2), Value(c.address), c.type, Value(c.network));
    EXPECT_EQ(event_list(2).size(), c.left) << '"' << c.address << "\" " << c.network;
  }
}

TEST_F(SystemWorkTest, EventNumberOutsideOneToTwentyThreeIsARunTimeError) {
  new_server("Svc", "Data");
  // KV_SYSRUN looks at the event number only while the system work is on, so without this its two
  // cases would raise nothing.
  KV_SYSON();
  struct Case {
    const char* what;
    std::function<void()> op;
  } cases[] = {
      {"SYSADD 0", [] { KV_SYSADD(Value(0), Value("A"), Value(7), Value("")); }},
      {"SYSADD 24", [] { KV_SYSADD(Value(24), Value("A"), Value(7), Value("")); }},
      {"SYSDEL -1", [] { KV_SYSDEL(Value(-1), Value("A"), Value(7), Value("")); }},
      {"SYSRUN 99", [] { KV_SYSRUN(Value(99)); }},
      {"SYSRUN text", [] { KV_SYSRUN(Value("7")); }},
  };
  for (const Case& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << c.what << ": no error raised";
    } catch (const RaisedError& e) {
      // The subsystem shows that the framework itself raised the error, and not some failure
      // further down. The text "7" is refused like a number out of range; it is not converted.
      EXPECT_EQ(e.record.subsystem, Value("KV")) << c.what;
    }
  }
  // With the system work off no list is read, so the number is not looked at.
  KV_SYSOFF();
  EXPECT_EQ(KV_SYSRUN(Value(99)), Value(true));
  // Registered by name for code texts.
  EXPECT_EQ(evaluate("KV_SYSRUN(7)"), Value(true));
}

}  // namespace
}  // namespace kv
