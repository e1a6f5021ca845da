/*
 * Checks the level-3 communication layer by what it leaves in the gateway's message table on disk.
 * The fixture builds both shared tables in a temporary directory, and KV_SVSL("3") then switches
 * the layer on and picks that directory up. A typical test adds access points with KV_DSAP,
 * defines a connection, selects it with KV_SCC and calls a service; messages() then reads the rows
 * back for comparison. The order matters, since a connect works on the connection selected before
 * it. The flags kL3On and kL3Link in system memory show whether the layer is on and whether a link
 * stands.
 */
#include "comm/level3.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/dbf_table.h"
#include "platform/console.h"
#include "platform/processes.h"
#include "runtime/shared_tables.h"
#include "tests/comm/comm_fixture.h"
#include "tests/support/child_process.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A framework on a shared directory of its own, with "VETOPATH.TXT" naming it in a working
// directory of its own, and server A active.
class Level3Test : public testing::CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    here_ = fs::current_path();
    // The process id keeps test programs running at the same time apart. Tests within one process
    // share the path, so whatever is there is removed before the directory is built again.
    root_ =
        fs::temp_directory_path() / ("kv-level3-" + std::to_string(platform::current_process_id()));
    fs::remove_all(root_);
    dir_ = root_ / "shared";
    fs::create_directories(dir_);
    fs::current_path(root_);
    std::vector<DbfField> fields;
    for (const auto& f : shared::kMessageFields) fields.push_back({f.name, f.width});
    // A failed assertion here makes the test framework skip the test body but still run TearDown,
    // which is why here_ and root_ are set before this point.
    ASSERT_TRUE(DbfTable::create((dir_ / shared::kMessageFile).string(), fields, false));
    // Without the clear, the server table would start with the message table's columns.
    fields.clear();
    for (const auto& f : shared::kServerFields) fields.push_back({f.name, f.width});
    ASSERT_TRUE(DbfTable::create((dir_ / shared::kServerFile).string(), fields, false));
    vetopath(dir_.string());
    KV_NEWSERVER(Value("A"), Value("T-A"), Value("E-A"));
  }
  // The working directory goes back first, so that the process is not left standing in a directory
  // that is being deleted.
  void TearDown() override {
    fs::current_path(here_);
    fs::remove_all(root_);
    CommTest::TearDown();
  }
  // Replaces the whole file. Binary mode keeps line ends exactly as given, which the trimming
  // tests depend on, and the temporary stream closes at the end of the statement, so the text is
  // on disk when this returns.
  void vetopath(const std::string& text) {
    std::ofstream(root_ / "VETOPATH.TXT", std::ios::binary | std::ios::trunc) << text;
  }
  // A connection of the active server at X\Y\Z\<name> to the targets.
  static void connection(const std::string& name, const std::vector<std::string>& targets) {
    modes(4, 3, 4);
    KV_NEWCONNECTION(Value(name));
    // These three texts and the name at position 8 form the address that KV_SCC looks up, so
    // KV_SCC("X", "Y", "Z", "TOB") selects the connection made by connection("TOB", ...).
    for (auto [text, pos] : {std::pair{"X", 5}, {"Y", 6}, {"Z", 7}})
      KV_CONSET(Value(text), Value(pos));
    KV_CONSET(Value(name), Value(8));
    for (const std::string& t : targets) KV_CONSERVER(Value(t));
  }
  // The messages the gateway's table holds, as "op|R1|R2|R3|R4" read with kvtables; the ids
  // (connection numbers) replaced by "#".
  std::vector<std::string> messages() const {
    std::string cmd =
        std::string(KV_KVTABLES) + " dump --json " + (dir_ / shared::kMessageFile).string();
    std::FILE* p = popen(cmd.c_str(), "r");
    std::vector<std::string> out;
    char line[4096];
    // The dump gives one JSON object per line, and each must fit the buffer, because a line cut in
    // two would not parse.
    while (p && std::fgets(line, sizeof line, p)) {
      nlohmann::json rec = nlohmann::json::parse(line);
      auto f = [&](const char* n) { return trim(rec["fields"][n].get<std::string>()); };
      std::string op = f("OP_CODE");
      // Only an op 1 row has a fixed text in KV_R4, the target such as TCPIP, and it is kept. In
      // other rows a number there becomes "#", while an empty field stays empty, so a lost id
      // still shows up as a difference.
      std::string r4 = op == "1" ? f("KV_R4") : f("KV_R4").empty() ? "" : "#";
      out.push_back(op + "|" + f("KV_R1") + "|" + f("KV_R2") + "|" + f("KV_R3") + "|" + r4);
    }
    EXPECT_TRUE(p) << cmd;
    if (p) {
      // Tests that expect no messages rely on this check: a dump that failed would otherwise look
      // just like an empty table.
      EXPECT_EQ(pclose(p), 0);
    }
    return out;
  }
  fs::path here_, root_, dir_;
};

using Lines = std::vector<std::string>;

TEST_F(Level3Test, SwitchingOnMakesTheDefinitionsAndLeavesTheModeAt434) {
  KV_SVSL(Value("3"));
  // Asking for level 3 still reports level 2; it is the kL3On flag that tells the two apart.
  EXPECT_EQ(KV_GVSL().num(), 2);
  EXPECT_TRUE(sysmem(sm::kL3On).logical_or(false));
  EXPECT_FALSE(sysmem(sm::kL3Link).logical_or(false));
  EXPECT_EQ(sysmem(sm::kSharedDir).text_or_empty(), dir_.string());
  EXPECT_EQ(kv_flag(), 4);
  EXPECT_EQ(kv_flag2(), 3);
  EXPECT_EQ(kv_flag3(), 4);
  EXPECT_EQ(server_field(srv::kStartupRes).text_or_empty(), "CIRCUITS\\SYS_C1\\B1\\STARTUP");

  const List& vetos = *process().publics.find("KV_VETOS")->list();
  // Fatal, because the next statement indexes the table. The same holds for the channel and
  // connection sizes below.
  ASSERT_EQ(vetos.size(), 1u);
  EXPECT_EQ(show(vetos[0]), "{1,1,\"DATA_ARRIVAL\",\"GENERAL\",\"SYS_C1\",\"B1\",\"DATAARRIVAL\"}");
  const List& channels = *process().publics.find("KV_CHANNELS")->list();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(show(channels[0]), "{1,1,\"MY_INPUT_CHANNEL\",\"Input\",\"DATA\",\"K\",\"S\"}");
  EXPECT_EQ(show(channels[1]), "{1,2,\"MY_OUTPUT_CHANNEL\",\"Output\",\"DATA\",\"K\",\"D\"}");
  const List& cons = *process().publics.find("KV_CONNECTIONS")->list();
  ASSERT_EQ(cons.size(), 1u);
  EXPECT_EQ(show(cons[0]),
            "{1,1,\"MYCON\",1,\"MY_INPUT_CHANNEL\",\"MY_OUTPUT_CHANNEL\",0,0,\"DATA\",\"K\","
            "\"P\",\"MYCON\",{\"TCPIP\"}}");
  // The level-3 object, its attributes as the definitions left them, its methods bound.
  EXPECT_EQ(KV_OOP2(Value("VSL3.FEEDBACK")), Value(false));
  EXPECT_EQ(KV_OOP2(Value("VSL3.MULTISEND")), Value(false));
  KV_OOP1(Value("VSL3.DATASTR"), Value("x"));
  // Reading in lower case what was written in upper case shows that object and attribute names are
  // matched without regard to case.
  EXPECT_EQ(KV_OOP2(Value("vsl3.datastr")), Value("x"));
  for (const char* res : {"CONNECT", "SENDDATA", "DATAARRIVAL", "CLOSE", "STARTUP", "SENDVETO",
                          "NEW_CONNECTION", "LISTEN"})
    EXPECT_FALSE(
        KV_GRFUNC(Value(std::string("Circuits\\SYS_C1\\B1\\") + res)).text_or_empty().empty())
        << res;
  EXPECT_EQ(messages(), Lines{}) << "switching on writes nothing for the gateway";
}

TEST_F(Level3Test, StartupReadsVetopathEachTimeItRuns) {
  vetopath("  \t" + dir_.string() + "  ");
  KV_SVSL(Value("3"));
  EXPECT_EQ(sysmem(sm::kSharedDir).text_or_empty(), dir_.string());
  // The trailing newline is there on purpose: it comes through into the shared directory, unlike
  // the blanks around the first path.
  vetopath("/elsewhere\n");
  KV_CALLR(server_field(srv::kStartupRes));  // as the firing loop does when it starts
  EXPECT_EQ(sysmem(sm::kSharedDir).text_or_empty(), "/elsewhere\n");
  // With the file gone, the startup procedure empties the directory instead of keeping the last
  // one, and the level is still 2.
  fs::remove(root_ / "VETOPATH.TXT");
  KV_CALLR(server_field(srv::kStartupRes));
  EXPECT_EQ(sysmem(sm::kSharedDir).text_or_empty(), "");
  EXPECT_EQ(KV_GVSL().num(), 2);
}

TEST_F(Level3Test, SwitchingOnTwiceRepeatsTheDefinitionsAndLookupsFindTheFirst) {
  KV_SVSL(Value("3"));
  KV_SVSL(Value("3"));
  EXPECT_EQ(process().publics.find("KV_VETOS")->size(), 2u);
  EXPECT_EQ(process().publics.find("KV_CONNECTIONS")->size(), 2u);
  EXPECT_EQ(process().publics.find("KV_CLASSES")->size(), 2u);
  EXPECT_EQ(KV_SCC(Value("DATA"), Value("K"), Value("P"), Value("MYCON")), Value(true));
  // Two identical connections now match the address, and the selected position is 1, the older
  // one.
  EXPECT_EQ(sysmem(sm::kConnection).int_or(0), 1);
}

TEST_F(Level3Test, EachOperationWritesTheGatewaysMessagesInOrder) {
  KV_SVSL(Value("3"));
  KV_DSAP(Value("B"), Value("10.0.0.2"), Value("5701"));
  connection("TOB", {"B"});
  KV_SCC(Value("X"), Value("Y"), Value("Z"), Value("TOB"));
  KV_CCONNECT();
  EXPECT_TRUE(sysmem(sm::kL3Link).logical_or(false));
  KV_CSD(Value("hello B"));
  KV_CSV(Value("PING"));
  KV_CDISCONNECT();
  EXPECT_FALSE(sysmem(sm::kL3Link).logical_or(false));
  EXPECT_TRUE(sysmem(sm::kL3On).logical_or(false)) << "back on after each method";
  // Connecting takes four rows: op 1 opens, two op 3 rows carry the address and the port, and op 2
  // names the method. Each send is an op 3 row with its text followed by an op 2 row with its
  // method, and the disconnect is CLOSE followed by op 4, which makes ten rows.
  EXPECT_EQ(messages(), (Lines{"1|A|T-A|E-A|TCPIP", "3|A|TCPIP|10.0.0.2|#", "3|A|TCPIP|5701|#",
                               "2|A|TCPIP|CONNECT|#", "3|A|TCPIP|hello B|#", "2|A|TCPIP|SENDDATA|#",
                               "3|A|TCPIP|PING|#", "2|A|TCPIP|SENDVETO|#", "2|A|TCPIP|CLOSE|#",
                               "4|A|TCPIP||#"}));
}

TEST_F(Level3Test, ASecondConnectWhileLinkedUsesTheAddressLoadedLast) {
  KV_SVSL(Value("3"));
  KV_DSAP(Value("B"), Value("10.0.0.2"), Value("5701"));
  connection("TOB", {"B"});
  KV_SCC(Value("X"), Value("Y"), Value("Z"), Value("TOB"));
  KV_CCONNECT();
  // Changes the port on the level-3 object only; the access point still says 5701. The second
  // connect writes 5799, so while linked it takes the object's values rather than loading the
  // access point again.
  KV_OOP1(Value("VSL3.SOCKET_PORT"), Value("5799"));
  KV_SCC(Value("X"), Value("Y"), Value("Z"), Value("TOB"));
  KV_CCONNECT();
  Lines m = messages();
  // Two connects of four rows each. The size must hold before the second half is cut out from row
  // 4 on.
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(Lines(m.begin() + 4, m.end()), (Lines{"1|A|T-A|E-A|TCPIP", "3|A|TCPIP|10.0.0.2|#",
                                                  "3|A|TCPIP|5799|#", "2|A|TCPIP|CONNECT|#"}));
}

TEST_F(Level3Test, ListeningNeedsAnAccessPointForTheServersOwnName) {
  KV_SVSL(Value("3"));
  KV_STARTBIND();
  EXPECT_FALSE(sysmem(sm::kL3Link).logical_or(false));
  EXPECT_EQ(messages(), Lines{});

  // The stored name "a " still matches server A, since case and surrounding blanks do not count.
  KV_DSAP(Value("a "), Value("127.0.0.1"), Value("5702"));
  KV_OOP1(Value("VSL3.MULTISEND"), Value(true));
  KV_STARTBIND();
  EXPECT_TRUE(sysmem(sm::kL3Link).logical_or(false));
  KV_ENDBIND();
  // All six rows come from KV_STARTBIND; KV_ENDBIND adds none. MULTISEND was set to true just
  // before, hence MULTISENDON, while FEEDBACK still has its initial false.
  EXPECT_EQ(messages(),
            (Lines{"1|A|T-A|E-A|TCPIP", "3|A|TCPIP|127.0.0.1|#", "3|A|TCPIP|5702|#",
                   "2|A|TCPIP|BIND|#", "2|A|TCPIP|MULTISENDON|#", "2|A|TCPIP|FEEDBACKOFF|#"}));
}

// A server already linked by a connect that starts to listen too still asks its gateway to
// bind, rather than sending the bind's texts over the link.
TEST_F(Level3Test, ListeningWhileLinkedStillAsksTheGatewayToBind) {
  KV_SVSL(Value("3"));
  KV_DSAP(Value("B"), Value("10.0.0.2"), Value("5701"));
  KV_DSAP(Value("A"), Value("127.0.0.1"), Value("5702"));
  connection("TOB", {"B"});
  KV_SCC(Value("X"), Value("Y"), Value("Z"), Value("TOB"));
  KV_CCONNECT();
  KV_STARTBIND();
  EXPECT_TRUE(sysmem(sm::kL3Link).logical_or(false));
  EXPECT_TRUE(sysmem(sm::kL3On).logical_or(false));
  Lines m = messages();
  // Four rows from the connect and six from the bind. The bind opens with its own op 1 row and
  // uses A's address, although B's access point comes first in the table.
  ASSERT_EQ(m.size(), 10u);
  EXPECT_EQ(Lines(m.begin() + 4, m.end()),
            (Lines{"1|A|T-A|E-A|TCPIP", "3|A|TCPIP|127.0.0.1|#", "3|A|TCPIP|5702|#",
                   "2|A|TCPIP|BIND|#", "2|A|TCPIP|MULTISENDOFF|#", "2|A|TCPIP|FEEDBACKOFF|#"}));
}

TEST_F(Level3Test, TargetsWithoutAccessPointsGoTheLevel2Way) {
  KV_SVSL(Value("3"));
  // Makes the access point table non-empty without naming C or D, so the choice of level 2 rests
  // on the names and not on an empty table.
  KV_DSAP(Value("ELSEWHERE"), Value("10.0.0.9"), Value("1"));
  connection("TOCD", {"C", "D"});
  KV_SCC(Value("X"), Value("Y"), Value("Z"), Value("TOCD"));
  KV_CCONNECT();
  KV_CSV(Value("PING"));
  EXPECT_FALSE(sysmem(sm::kL3Link).logical_or(false));
  // Here the target itself stands where TCPIP would, there are no address rows, and the value
  // travels directly in an op 2 row, one for each target.
  EXPECT_EQ(messages(), (Lines{"1|A|T-A|E-A|C", "1|A|T-A|E-A|D", "2|A|C|PING|#", "2|A|D|PING|#"}));
}

// Another process holds the message table's whole-file lock while A connects: the layer writes
// each request the lock kept out again, so the gateway still gets all four in order; a lock
// that is never let go is a run-time error, not a request quietly lost.
TEST_F(Level3Test, RequestsALockKeptOutAreWrittenAgain) {
  KV_SVSL(Value("3"));
  KV_DSAP(Value("B"), Value("10.0.0.2"), Value("5701"));
  connection("TOB", {"B"});
  std::vector<std::string> console;
  platform::console_capture([&](std::string_view l) { console.emplace_back(l); });
  const std::string kv2 = (dir_ / shared::kMessageFile).string();
  {
    // The other process lets go by itself while the connect is still writing.
    auto holder =
        testing::ChildProcess::hold("lock_whole_file", {kv2}, std::chrono::milliseconds(400));
    ASSERT_TRUE(holder.ok());
    KV_SCC(Value("X"), Value("Y"), Value("Z"), Value("TOB"));
    KV_CCONNECT();
  }
  // Proves that the lock really got in the way; otherwise the rows below could be right merely
  // because the holder let go early. The number of attempts depends on timing, so only a minimum
  // is checked.
  EXPECT_GE(std::count(console.begin(), console.end(), "Lock Process Failed\n"), 1)
      << ::testing::PrintToString(console);
  EXPECT_EQ(messages(), (Lines{"1|A|T-A|E-A|TCPIP", "3|A|TCPIP|10.0.0.2|#", "3|A|TCPIP|5701|#",
                               "2|A|TCPIP|CONNECT|#"}));

  // This holder has no time limit and lives to the end of the test, so the repeated writes cannot
  // succeed.
  auto holder = testing::ChildProcess::hold("lock_whole_file", {kv2});
  ASSERT_TRUE(holder.ok());
  try {
    KV_CSV(Value("PING"));
    ADD_FAILURE() << "no error";
  } catch (const testing::RaisedError& e) {
    // The error record names KV_CSD even though the program called KV_CSV.
    EXPECT_EQ(e.record.operation, "KV_CSD") << e.what();
  }
  // The callback fills the local vector by reference, so it is replaced before that vector goes
  // away.
  platform::console_capture(nullptr);
}

// An error unwinding through a service to a handler that recovers (here the message table has
// gone, so the method's request cannot be written) leaves the layer on and no method running,
// as a service that returned does.
TEST_F(Level3Test, AnErrorUnwindingThroughAServiceLeavesTheLayerOnAndNoMethodRunning) {
  KV_SVSL(Value("3"));
  KV_DSAP(Value("B"), Value("10.0.0.2"), Value("5701"));
  KV_DSAP(Value("A"), Value("127.0.0.1"), Value("5702"));
  connection("TOB", {"B"});
  const struct {
    const char* service;
    std::function<void()> call;
  } cases[] = {
      {"connect", [] { KV_CCONNECT(); }},
      {"send value", [] { KV_CSV(Value("PING")); }},
      {"send data", [] { KV_CSD(Value("hello")); }},
      {"disconnect", [] { KV_CDISCONNECT(); }},
      {"bind", [] { KV_STARTBIND(); }},
  };
  const fs::path kv2 = dir_ / shared::kMessageFile;
  const fs::path away = dir_ / "KV2.AWAY";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    KV_SCC(Value("X"), Value("Y"), Value("Z"), Value("TOB"));
    fs::rename(kv2, away);
    EXPECT_THROW(c.call(), testing::RaisedError);
    // The table is put back before the checks, so the next case can again fail only through its
    // own rename.
    fs::rename(away, kv2);
    EXPECT_TRUE(sysmem(sm::kL3On).logical_or(false));
    EXPECT_EQ(KV_CASMETHOD(), Value(false));
    EXPECT_EQ(KV_GVSL().num(), 2);
  }
  // The layer still works: a connect goes to the gateway as before.
  KV_SCC(Value("X"), Value("Y"), Value("Z"), Value("TOB"));
  KV_CCONNECT();
  EXPECT_TRUE(sysmem(sm::kL3Link).logical_or(false));
  // Exactly one connect's rows: the failed services left nothing behind, and this connect opens
  // from the start with op 1.
  EXPECT_EQ(messages(), (Lines{"1|A|T-A|E-A|TCPIP", "3|A|TCPIP|10.0.0.2|#", "3|A|TCPIP|5701|#",
                               "2|A|TCPIP|CONNECT|#"}));
}

TEST_F(Level3Test, AccessPointsAreFoundByExactNameFirstWins) {
  EXPECT_FALSE(find_access_point("B")) << "an empty table finds nothing";
  KV_DSAP(Value("  b "), Value("10.0.0.2"), Value("5701"));
  KV_DSAP(Value("B"), Value("10.0.0.9"), Value("5709"));
  KV_DSAP(Value("BB"), Value("10.0.0.3"), Value("5702"));
  struct Case {
    const char* name;
    const char* address;  // nullptr: none found
  };
  for (const Case& c : std::vector<Case>{{"B", "10.0.0.2"},
                                         {" b", "10.0.0.2"},
                                         {"bb", "10.0.0.3"},
                                         {"", nullptr},
                                         {"BBB", nullptr},
                                         {"TCPIP", nullptr}}) {
    std::optional<AccessPoint> p = find_access_point(c.name);
    ASSERT_EQ(p.has_value(), c.address != nullptr) << c.name;
    if (p) {
      EXPECT_EQ(p->address.text_or_empty(), c.address) << c.name;
    }
  }
  EXPECT_EQ(find_access_point("BB")->port.text_or_empty(), "5702");
  EXPECT_EQ(process().publics.find("KV_SAP")->size(), 3u) << "records are appended, never merged";
}

TEST_F(Level3Test, VetopathIsTrimmedButKeepsATrailingLineEnd) {
  struct Case {
    const char* content;
    const char* path;
  };
  fs::remove("VETOPATH.TXT");
  EXPECT_EQ(read_vetopath(), "") << "missing file";
  // Blanks, tabs and line ends are dropped in front, but only spaces at the end: "/srv/kv\t "
  // loses its space and keeps the tab. Spaces inside the path stay.
  for (const Case& c : std::vector<Case>{{"/srv/kv", "/srv/kv"},
                                         {" \t\r\n/srv/kv  ", "/srv/kv"},
                                         {"/srv/kv\r\n", "/srv/kv\r\n"},
                                         {"/srv/kv\t ", "/srv/kv\t"},
                                         {"/srv/my dir", "/srv/my dir"},
                                         {"", ""}}) {
    vetopath(c.content);
    EXPECT_EQ(read_vetopath(), c.path) << c.content;
  }
}

}  // namespace
}  // namespace kv
