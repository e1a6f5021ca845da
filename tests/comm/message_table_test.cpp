// The sending side at level 2 within one process: the requests written to the message table,
// the id each target gets, a refused lock, and the level-3 branches through installed hooks.
#include "comm/message_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "base/dbf_format.h"
#include "base/dbf_table.h"
#include "comm/comm.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "runtime/shared_dir_fixture.h"
#include "runtime/shared_files.h"
#include "runtime/shared_tables.h"
#include "support/child_process.h"
#include "support/table_children.h"
#include "tests/comm/comm_fixture.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

class LevelTwoSender : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    dir_ = fs::temp_directory_path() /
           ("kv_msg_" + std::to_string(platform::current_process_id()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ASSERT_TRUE(DbfTable::create((dir_ / shared::kServerFile).string(),
                                 shared::dbf_fields(shared::kServerFields)));
    ASSERT_TRUE(DbfTable::create((dir_ / shared::kMessageFile).string(),
                                 shared::dbf_fields(shared::kMessageFields)));
    KV_SVSL(Value("2"));
    KV_SVSP(Value(dir_.string()));
    a = server("A");
    connection("TWO", {"B", "C"});
  }
  void TearDown() override {
    process().areas.close_all();
    CommTest::TearDown();
    fs::remove_all(dir_);
  }
  // The records as "OP|R1|R2|R3|R4|R5", blanks at the ends of each field dropped.
  std::vector<std::string> records() {
    std::vector<std::string> out;
    int area = DbfTable::open((dir_ / shared::kMessageFile).string());
    DbfTable* t = DbfTable::selected();
    for (int64_t n = 1; n <= t->count(); ++n) {
      t->go(n);
      std::string r = t->deleted() ? "*" : "";
      for (size_t f = 1; f <= t->fields().size(); ++f)
        (r += f > 1 ? "|" : "") += rtrim(t->field(f));
      out.push_back(r);
    }
    process().areas.close(area);
    return out;
  }
  fs::path dir_;
  int64_t a = 0;
};

// The two connect rows are records 1 and 2, and these numbers become the ids {1,2} in target
// order. Every later message is written once for each target with that target's id in R4: B is
// always addressed under 1 and C under 2.
TEST_F(LevelTwoSender, EachTargetIsAddressedUnderItsOwnConnectRequest) {
  ASSERT_EQ(KV_SCC("A", "S", "SS", "V"), Value(true));
  KV_CCONNECT();
  EXPECT_EQ(show(server_field(srv::kConnectionIds)), "{1,2}");
  EXPECT_EQ(server_field(srv::kConnectionId), Value(2));  // the last connect request's
  EXPECT_EQ(KV_CSV("PING"), Value());
  KV_CSD("block");
  KV_CDISCONNECT();
  // The disconnect rows are the only ones with an empty R5; the others start out as FALSE.
  const std::vector<std::string> expected = {
      "1|A|T-A|E-A|B|FALSE",          "1|A|T-A|E-A|C|FALSE",
      "2|A|B|PING|         1|FALSE",  "2|A|C|PING|         2|FALSE",
      "3|A|B|block|         1|FALSE", "3|A|C|block|         2|FALSE",
      "4|A|B||         1|",           "4|A|C||         2|"};
  EXPECT_EQ(records(), expected);
  // The selection, the targets and the ids stay at level 2; no shared file is left open.
  EXPECT_EQ(sysmem(sm::kConnection), Value(1));
  EXPECT_EQ(show(sysmem(sm::kTargets)), R"({"B","C"})");
  // The disconnect leaves the ids in place on the sending side. On the receiving side, tested
  // further down, an op 4 row takes the id out of the list.
  EXPECT_EQ(show(server_field(srv::kConnectionIds)), "{1,2}");
  EXPECT_EQ(sysmem(sm::kSharedOpen), Value(false));
  EXPECT_EQ(message_table::unwritten_requests(), 0u);
  EXPECT_TRUE(message_table::refused_targets().empty());
}

// Selecting a connection without targets succeeds, and each operation then has nobody to write to.
// That is no failure, so KV_CONACC still answers true.
TEST_F(LevelTwoSender, AnEmptyTargetListWritesNothing) {
  connection("NONE", {}, "EMPTY");
  ASSERT_EQ(KV_SCC("EMPTY", "", "", ""), Value(true));
  KV_CCONNECT();
  KV_CSV("PING");
  KV_CDISCONNECT();
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(KV_CONACC(), Value(true));
}

TEST_F(LevelTwoSender, ARefusedLockIsReportedAndWritesNothing) {
  std::string path = (dir_ / shared::kMessageFile).string();
  auto holder = ChildProcess::hold("lock_whole_file", {path});
  ASSERT_TRUE(holder.ok());
  std::vector<std::string> console;
  platform::console_capture([&](std::string_view s) { console.emplace_back(s); });
  KV_SCC("A", "S", "SS", "V");
  KV_CCONNECT();
  KV_CSV("PING");
  platform::console_capture({});
  EXPECT_EQ(console, std::vector<std::string>(4, "Lock Process Failed\n"));
  EXPECT_EQ(message_table::unwritten_requests(), 4u);
  // The last write's targets, to send to again.
  EXPECT_EQ(message_table::refused_targets(), (std::vector<Value>{Value("B"), Value("C")}));
  EXPECT_EQ(show(server_field(srv::kConnectionIds)), "{}");
  EXPECT_EQ(server_field(srv::kConnectionId), Value(0));
}

// Requests written in a batch keep the message table open from one to the next, each appended
// and its lock released as it is written: another process locks the whole file between them and
// counts every record written so far. The table closes as the batch ends.
TEST_F(LevelTwoSender, ABatchKeepsTheTableOpenButEachRequestIsWrittenAndUnlockedAtOnce) {
  KV_REQUIRE_FORK();
  const std::string path = (dir_ / shared::kMessageFile).string();
  KV_SCC("A", "S", "SS", "V");
  KV_CCONNECT();  // two records, the table closed after them
  EXPECT_FALSE(sysmem(sm::kSharedOpen).logical_or(false));
  {
    message_table::RequestBatch batch;
    for (int64_t written = 4; written <= 8; written += 2) {
      KV_CSD("block");
      EXPECT_TRUE(sysmem(sm::kSharedOpen).logical_or(false));
      auto other = ChildProcess::hold([&] {
        DbfTable* t = open_other({path});
        return t && t->lock_file() && t->count() == written;
      });
      EXPECT_TRUE(other.ok()) << written;
    }
    {
      message_table::RequestBatch inner;  // batches nest: the outer one closes the table
    }
    EXPECT_TRUE(sysmem(sm::kSharedOpen).logical_or(false));
  }
  EXPECT_FALSE(sysmem(sm::kSharedOpen).logical_or(false));
  EXPECT_EQ(records().size(), 8u);
  EXPECT_EQ(message_table::unwritten_requests(), 0u);
}

// The receiving side: messages appended as another process would, handled by the check.
class LevelTwoReceiver : public LevelTwoSender {
 protected:
  // Server B is made after A and becomes the active one, so this process now stands on the
  // target's side. RECV is the veto fired for an incoming message and IN the input channel that
  // takes the blocks.
  void SetUp() override {
    LevelTwoSender::SetUp();
    b = server("B");
    veto("RECV", 1);
    veto("GREET");
    channel("IN", "A", "S", "SS");
    KV_RECVETO("RECV");
    KV_SICH("IN");
    KV_CVSER();  // the first poll
  }
  // Opens the shared table, appends one record and closes it again, so the check that follows
  // finds no shared file open. R5 starts as FALSE, as in the sender's rows. The result is the new
  // record's number.
  static int64_t append(const char* op, const char* r1, const char* r2, const char* r3,
                        const char* r4) {
    KV_OVFILE(Value(shared::kMessageFile));
    int64_t n = append_shared_record({{shared::kOpCode.name, op},
                                      {shared::kR1.name, r1},
                                      {shared::kR2.name, r2},
                                      {shared::kR3.name, r3},
                                      {shared::kR4.name, r4},
                                      {shared::kR5.name, shared::kFalse}});
    KV_CVFILE();
    return n;
  }
  int64_t b = 0;
};

// Four polls handle four rows, one each. The connect fires RECV and its record number 1 becomes
// the id that the later rows must carry in R4. The value fires RECV and then the veto it names,
// GREET; the block fires RECV alone; the disconnect fires nothing that is checked here but empties
// the id list.
TEST_F(LevelTwoReceiver, HandlesTheExchangeFromTheTargetsSide) {
  append("1", "PEER", "PTYPE", "EIGEN", "B");
  KV_CVSER();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Seen{"RECV", "B", 1, "", 0}));
  EXPECT_EQ(trim(KV_GSSNAME().text_or_empty()), "PEER");
  // The name keeps the full width of its field, so a comparison has to trim it first.
  EXPECT_EQ(KV_GSSNAME().text_or_empty().size(), 30u);  // as read, padded
  EXPECT_EQ(trim(KV_GSSEV().text_or_empty()), "EIGEN");
  EXPECT_EQ(server_field(srv::kConnectRecord), Value(1));
  EXPECT_EQ(show(server_field(srv::kConnectionIds)), "{1}");
  // Handling a connect marks its row TRUE and leaves it undeleted for now; by the end of the test
  // all four rows carry the star.
  EXPECT_EQ(records()[0], "1|PEER|PTYPE|EIGEN|B|TRUE");
  EXPECT_EQ(sysmem(sm::kSharedOpen), Value(false));

  seen.clear();
  append("2", "PEER", "B", "GREET", "         1");
  append("3", "PEER", "B", "  the data  ", "         1");
  // The block is already in the table, yet this poll handles only the value before it. The block
  // waits for the next call.
  KV_CVSER();
  // The value received is kept at this level too, trimmed of the field's padding.
  EXPECT_EQ(seen, (std::vector<Seen>{{"RECV", "B", 3, "GREET", 0}, {"GREET", "B", 3, "GREET", 0}}));
  EXPECT_EQ(KV_RVNAME(), Value("GREET"));
  seen.clear();
  KV_CVSER();
  // The veto runs before the block is stored: its last number is still 0, while the channel holds
  // one block right after the poll. GREET is left over from the value before.
  EXPECT_EQ(seen, (std::vector<Seen>{{"RECV", "B", 2, "GREET", 0}}));  // before the block
  EXPECT_EQ(blocks(b), std::vector<std::string>{"the data"});
  // The sender of the message becomes the target for answers. Only the first six characters are
  // compared, because the name is followed by the padding of its field.
  EXPECT_EQ(show(sysmem(sm::kTargets)).substr(0, 6), "{\"PEER");
  EXPECT_EQ(server_field(srv::kConnectionId), Value(1));

  append("4", "PEER", "B", "", "         1");
  KV_CVSER();
  EXPECT_EQ(show(server_field(srv::kConnectionIds)), "{}");
  const std::vector<std::string> expected = {
      "*1|PEER|PTYPE|EIGEN|B|TRUE", "*2|PEER|B|GREET|         1|FALSE",
      "*3|PEER|B|  the data|         1|FALSE", "*4|PEER|B||         1|FALSE"};
  EXPECT_EQ(records(), expected);
  EXPECT_EQ(sysmem(sm::kSharedOpen), Value(false));
}

TEST_F(LevelTwoReceiver, SkipsWhatIsNotForItOrNotKnown) {
  struct Case {
    const char* op;
    const char* r2;
    const char* r4;
  };
  // Another target, an unknown id, a code of none of the four kinds, a connect for another.
  const Case cases[] = {
      {"2", "C", "         1"}, {"2", "B", "         7"}, {"5", "B", "1"}, {"1", "X", "C"}};
  // With id 1 known, each case fails for one reason alone: the first names target C, and the
  // second is meant for B but carries the unknown id 7.
  server_field(srv::kConnectionIds) = Value::list_of({Value(1)});
  for (const Case& c : cases) {
    append(c.op, "PEER", c.r2, "GREET", c.r4);
    KV_CVSER();
    EXPECT_TRUE(seen.empty()) << c.op << " " << c.r2 << " " << c.r4;
  }
  // Rows that were passed over must stay undeleted, since they may be meant for another server
  // reading the same table.
  for (const std::string& r : records()) EXPECT_NE(r[0], '*') << r;
}

// Whatever a request or the handling of a message locked is let go by the time it returns, the
// locks that the closing of the table releases included: another process may at once open the
// table exclusively and lock it whole.
TEST_F(LevelTwoReceiver, NoRequestAndNoHandledMessageLeavesALockBehind) {
  const std::string path = (dir_ / shared::kMessageFile).string();
  std::vector<std::string> console;
  platform::console_capture([&](std::string_view line) { console.emplace_back(line); });
  // The message check of as many turns as there are records it has not read.
  auto check_all = [&] {
    const size_t count = records().size();
    while (server_field(srv::kLastMessage).int_or(0) < static_cast<int64_t>(count)) KV_CVSER();
  };
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"a connect request handled and accepted",
       [&] {
         append("1", "PEER", "PTYPE", "EIGEN", "B");
         check_all();
       }},
      {"a value message handled and deleted",
       [&] {
         append("2", "PEER", "B", "GREET", "         1");
         check_all();
       }},
      {"a value sent to the sender", [] { KV_CSV("GREET"); }},
      {"a data message handled and deleted",
       [&] {
         append("3", "PEER", "B", "data", "         1");
         check_all();
       }},
      {"a disconnect handled, its connect request deleted too",
       [&] {
         append("4", "PEER", "B", "", "         1");
         check_all();
       }},
      {"connect requests to two targets, the last one's lock left to the close",
       [this] {
         ActiveServerScope as(a);
         KV_SCC("A", "S", "SS", "V");
         KV_CCONNECT();
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.run();
    EXPECT_FALSE(sysmem(sm::kSharedOpen).logical_or(false));
    auto other = ChildProcess::hold("take_everything", {path});
    EXPECT_TRUE(other.ok());
  }
  const std::vector<std::string> expected = {"*1|PEER|PTYPE|EIGEN|B|TRUE",
                                             "*2|PEER|B|GREET|         1|FALSE",
                                             "2|B|PEER|GREET|         1|FALSE",
                                             "*3|PEER|B|data|         1|FALSE",
                                             "*4|PEER|B||         1|FALSE",
                                             "1|A|T-A|E-A|B|FALSE",
                                             "1|A|T-A|E-A|C|FALSE"};
  EXPECT_EQ(records(), expected);
  platform::console_capture({});
  EXPECT_TRUE(console.empty());
}

// What befalls the message table while the receive veto runs is seen as the handler comes back
// to the message, before the value's veto fires: a table removed, made anew without the
// message, or held exclusively by another process stops the handling, and nothing is deleted.
TEST_F(LevelTwoReceiver, WhatBefallsTheTableDuringTheReceiveVetoStopsTheValueVeto) {
  const std::string path = (dir_ / shared::kMessageFile).string();
  std::optional<ChildProcess> holder;
  platform::FileHandle other = platform::kNoFile;
  auto let_go = [&] {
    holder.reset();
    if (other != platform::kNoFile) platform::file_close(other);
    other = platform::kNoFile;
  };
  struct Case {
    const char* name;
    std::function<void()> meanwhile;  // run by the receive veto
    bool goes_on;                     // the value's veto fires and the message is deleted
    int oscode;                       // of the open error the handler is told of, 0 for none
  };
  const Case cases[] = {
      {"nothing", [] {}, true, 0},
      {"another record appended", [] { append("5", "PEER", "X", "", ""); }, true, 0},
      {"removed", [&] { fs::remove(path); }, false, platform::kOsFileNotFound},
      {"made anew in place",
       [&] { ASSERT_TRUE(DbfTable::create(path, shared::dbf_fields(shared::kMessageFields))); },
       false, 0},
      {"held exclusively by another process",
       [&] {
         holder.emplace(ChildProcess::hold("open_exclusively", {path}));
         ASSERT_TRUE(holder->ok());
       },
       false, kOsSharingViolation},
      // At once, well before the path is due to be asked again.
      {"held exclusively through another handle",
       [&] {
         platform::Result<platform::FileHandle> fd = platform::file_open(path, true);
         ASSERT_TRUE(fd);
         other = *fd;
         ASSERT_TRUE(platform::file_lock(other, dbf::kShareByte, 1, true));
       },
       false, kOsSharingViolation},
  };
  std::vector<ErrorRecord> raised;
  errors_.reset();
  set_error_handler([&](const ErrorRecord& e) {
    raised.push_back(e);
    return Value(false);  // abandoned, as the quiet ones are
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raised.clear();
    seen.clear();
    let_go();
    ASSERT_TRUE(DbfTable::create(path, shared::dbf_fields(shared::kMessageFields)));
    server_field(srv::kLastMessage) = Value(0);
    server_field(srv::kConnectionIds) = Value::list_of({Value(1)});
    append("2", "PEER", "B", "GREET", "         1");
    bool fired = false;
    process().procedures.add("V_RECV", [&](Args) -> Value {
      seen.push_back(Seen{"RECV", "", 0, "", 0});
      if (!fired) c.meanwhile();
      fired = true;
      return Value();
    });
    KV_CVSER();
    let_go();
    EXPECT_FALSE(sysmem(sm::kSharedOpen).logical_or(false));
    std::vector<std::string> fired_vetos;
    for (const Seen& s : seen) fired_vetos.push_back(s.veto);
    const std::vector<std::string> expected =
        c.goes_on ? std::vector<std::string>{"RECV", "GREET"} : std::vector<std::string>{"RECV"};
    EXPECT_EQ(fired_vetos, expected);
    if (c.oscode == 0) {
      EXPECT_TRUE(raised.empty());
    } else {
      ASSERT_EQ(raised.size(), 1u);
      EXPECT_EQ(raised[0].gencode, kGenOpen);
      EXPECT_EQ(raised[0].oscode, c.oscode);
    }
    if (fs::exists(path)) {
      const std::vector<std::string> r = records();
      if (c.goes_on) {
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0][0], '*');
      }
      for (size_t i = c.goes_on ? 1 : 0; i < r.size(); ++i) EXPECT_NE(r[i][0], '*') << r[i];
    }
  }
}

TEST_F(LevelTwoReceiver, AConnectWhoseReceiveVetoMatchesNoneFiresNothing) {
  KV_RECVETO("NOSUCH");
  append("1", "PEER", "PTYPE", "EIGEN", "B");
  KV_CVSER();
  EXPECT_TRUE(seen.empty());
  // The connect itself is still taken in as record 1. Only R5 tells the difference: it stays FALSE
  // here, and became TRUE when a veto fired.
  EXPECT_EQ(server_field(srv::kConnectRecord), Value(1));
  EXPECT_EQ(sysmem(sm::kSharedOpen), Value(false));
  EXPECT_EQ(records()[0], "1|PEER|PTYPE|EIGEN|B|FALSE");
}

// Level-3 services that record their calls.
std::vector<std::string>& l3_calls() {
  // The hooks are a constant outside any test and cannot capture a test's own list, so they write
  // to this shared one. A test has to clear it before use.
  static std::vector<std::string> calls;
  return calls;
}
const Level3Hooks kRecordingHooks{
    [](std::string_view name) {
      l3_calls().push_back("sap " + std::string(name));
      // Only C has an access point, so a connection to B and C is a mixed case.
      return name == "C";
    },
    [] { l3_calls().push_back("connect"); },
    [](const Value& v) { l3_calls().push_back("value " + v.text_or_empty()); },
    [](const Value& v) { l3_calls().push_back("data " + v.text_or_empty()); },
    [] { l3_calls().push_back("disconnect"); }};

TEST_F(LevelTwoSender, TheLevelThreeBranchesNeedTheLayerOnAndItsHooks) {
  l3_calls().clear();
  // The hooks outlive the test, so the earlier ones are kept and put back at the end.
  Level3Hooks before = install_level3_hooks(kRecordingHooks);
  KV_SCC("A", "S", "SS", "V");
  // Hooks installed, layer off: the message table.
  KV_CCONNECT();
  EXPECT_EQ(records().size(), 2u);
  EXPECT_TRUE(l3_calls().empty());

  sysmem(sm::kL3On) = Value(true);
  KV_CCONNECT();  // C has a service access point
  // B is asked first and has none, C has one, and that single hit takes the whole connection to
  // level 3: one connect call, and no row for B.
  EXPECT_EQ(l3_calls(), (std::vector<std::string>{"sap B", "sap C", "connect"}));
  EXPECT_EQ(sysmem(sm::kL3Link), Value(true));
  l3_calls().clear();
  KV_CSV("PING");
  KV_CSD("block");
  KV_CDISCONNECT();
  // Once linked, the operations go straight to their hooks; no access point is looked up again.
  EXPECT_EQ(l3_calls(), (std::vector<std::string>{"value PING", "data block", "disconnect"}));
  EXPECT_EQ(sysmem(sm::kL3Link), Value(false));
  EXPECT_EQ(records().size(), 2u);

  // Without the hooks the layer's flag changes nothing.
  install_level3_hooks({});
  // The flag is still on but there are no hooks, so the value goes to the message table: one row
  // each for B and C take the count from 2 to 4.
  KV_CSV("PING");
  EXPECT_EQ(records().size(), 4u);
  install_level3_hooks(before);
}

}  // namespace
}  // namespace kv::testing
