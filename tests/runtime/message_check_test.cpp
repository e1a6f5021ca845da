#include "runtime/message_check.h"

#include <gtest/gtest.h>

#include "runtime/circuits.h"
#include "runtime/firing_helpers.h"
#include "runtime/firing_loop.h"
#include "runtime/shared_dir_fixture.h"
#include "runtime/visibility_levels.h"
#include "support/child_process.h"
#include "support/table_children.h"

namespace kv {
namespace {

// What the installed handlers were given, in order.
struct Handled {
  MessageKind kind;
  Message message;
  bool table_open;  // the message table was open and on the record when the handler ran
};
std::vector<Handled>* g_handled = nullptr;
// Run by the handlers after recording, for tests of what a handler may do.
void (*g_then)(const Message&) = nullptr;

template <MessageKind K>
void record_handler(const Message& m) {
  DbfTable* t = shared_table();
  g_handled->push_back({K, m, t && t->alias() == "KV2" && t->recno() == m.record});
  if (g_then) g_then(m);
}

class MessageTableTest : public testing::SharedDirTest {
 protected:
  void SetUp() override {
    SharedDirTest::SetUp();
    g_handled = &handled_;
    g_then = nullptr;
    before_[0] = swap_message_handler(MessageKind::kConnect, record_handler<MessageKind::kConnect>);
    before_[1] = swap_message_handler(MessageKind::kValue, record_handler<MessageKind::kValue>);
    before_[2] = swap_message_handler(MessageKind::kData, record_handler<MessageKind::kData>);
    before_[3] =
        swap_message_handler(MessageKind::kDisconnect, record_handler<MessageKind::kDisconnect>);
    KV_NEWSERVER(Value("SRV"), Value("Slave"), Value("000"));
    KV_SVSL(Value("2"));
  }
  void TearDown() override {
    for (int k = 0; k < 4; ++k) swap_message_handler(static_cast<MessageKind>(k + 1), before_[k]);
    g_handled = nullptr;
    g_then = nullptr;
    SharedDirTest::TearDown();
  }
  void know(std::initializer_list<int> ids) {
    Value list = Value::new_list();
    for (int id : ids) list.list()->push_back(Value(id));
    server_field(srv::kConnectionIds) = list;
  }
  // The application's own table APP, of two records, open in area 1 on record 2.
  void open_application_table() {
    const std::string app = (dir_ / "APP.DBF").string();
    ASSERT_TRUE(DbfTable::create(app, {{"NAME", 4}}));
    ASSERT_EQ(DbfTable::open(app), 1);
    DbfTable* t = DbfTable::selected();
    ASSERT_TRUE(t->lock_file());
    ASSERT_TRUE(t->append_blank());
    ASSERT_TRUE(t->append_blank());
    t->unlock();
    t->go(2);
  }
  // Check that the shared file is closed again after a check.
  void expect_closed() {
    EXPECT_EQ(sysmem(sm::kSharedOpen), Value(false));
    EXPECT_EQ(process().areas.open_count(), 0u);
  }

  std::vector<Handled> handled_;
  MessageHandler before_[4] = {};
};

TEST_F(MessageTableTest, TheFirstPollSkipsWhatIsThereAndTheNextTurnTakesTheNewRecord) {
  for (int i = 0; i < 5; ++i) post("1", "A", "Slave", "1", "SRV");
  KV_CVSER();
  EXPECT_EQ(server_field(srv::kLastMessage), Value(5));
  EXPECT_EQ(server_field(srv::kFirstPoll), Value(false));
  EXPECT_TRUE(handled_.empty());
  expect_closed();

  KV_CVSER();  // nothing new
  EXPECT_TRUE(handled_.empty());

  post("1", "B", "Master", "7", "SRV");
  KV_CVSER();
  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_EQ(handled_[0].kind, MessageKind::kConnect);
  EXPECT_EQ(handled_[0].message.record, 6);
  EXPECT_EQ(rtrim(handled_[0].message.r1), "B");
  EXPECT_EQ(handled_[0].message.r2.size(), static_cast<size_t>(shared::kR2.width));  // padded
  EXPECT_TRUE(handled_[0].table_open);
  expect_closed();
}

TEST_F(MessageTableTest, NewRecordsAreTakenOnePerCall) {
  KV_CVSER();
  post("1", "A", "Slave", "1", "SRV");
  post("1", "B", "Slave", "2", "SRV");
  KV_CVSER();
  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_EQ(handled_[0].message.record, 1);
  KV_CVSER();
  ASSERT_EQ(handled_.size(), 2u);
  EXPECT_EQ(handled_[1].message.record, 2);
  KV_CVSER();
  EXPECT_EQ(handled_.size(), 2u);
  EXPECT_EQ(server_field(srv::kLastMessage), Value(2));
}

// Connect requests name the target in KV_R4, the others in KV_R2 and carry the id in KV_R4.
// A record for another server, with an unknown id or another code is passed over for good.
TEST_F(MessageTableTest, EachRecordGoesToItsHandlerOrIsPassedOver) {
  struct Case {
    const char *op, *r2, *r4;
    int kind;  // 0: left alone
  } cases[] = {
      {"1", "Slave", "SRV", 1},
      {"1", "Slave", "srv2  ", 1},  // prefix rule: SRV takes what is for SRV2
      {"1", "Slave", "  Srv", 1},   // trimmed
      {"1", "Slave", "SR", 0},
      {"1", "SRV", "OTHER", 0},  // the connect target is KV_R4
      {"2", "SRV", "         7", 2},
      {"2", "SRV", "7", 2},
      {"2", "SRV", "  7 and more", 2},  // the number the text shows
      {"2", "SRV", "         8", 0},    // an id the server does not hold
      {"2", "OTHER", "7", 0},
      {"3", "SRV2", "7", 3},
      {"4", "srv", "7", 4},
      {"5", "SRV", "7", 0},
      {"", "SRV", "7", 0},
  };
  know({3, 7});
  KV_CVSER();
  int64_t n = 0;
  for (const Case& c : cases) {
    handled_.clear();
    n = post(c.op, "PEER", c.r2, "v", c.r4);
    KV_CVSER();
    EXPECT_EQ(server_field(srv::kLastMessage), Value(n)) << c.op << c.r2 << c.r4;
    if (c.kind == 0) {
      EXPECT_TRUE(handled_.empty()) << c.op << "|" << c.r2 << "|" << c.r4;
    } else {
      ASSERT_EQ(handled_.size(), 1u) << c.op << "|" << c.r2 << "|" << c.r4;
      EXPECT_EQ(static_cast<int>(handled_[0].kind), c.kind) << c.op << c.r2 << c.r4;
      if (c.kind != 1) {
        EXPECT_EQ(handled_[0].message.id, 7);
      }
    }
    expect_closed();
  }
}

// A value message whose id is not whole names no connection: with 1 known, "1.5" is not 1.
TEST_F(MessageTableTest, AnIdThatIsNotWholeNamesNoConnection) {
  know({1});
  KV_CVSER();
  for (const char* r4 : {"1.5", "       1.5", "1.9"}) {
    handled_.clear();
    post("2", "A", "SRV", "PING", r4);
    KV_CVSER();
    EXPECT_TRUE(handled_.empty()) << r4;
  }
  post("2", "A", "SRV", "PING", "         1");
  KV_CVSER();
  EXPECT_EQ(handled_.size(), 1u);
}

// A table made anew while the server runs holds fewer records than the server has looked at:
// its records are all new, and the server reads them from the first.
TEST_F(MessageTableTest, ATableMadeAnewIsReadFromItsFirstRecord) {
  for (int i = 0; i < 4; ++i) post("1", "A", "Slave", "1", "OTHER");
  KV_CVSER();
  EXPECT_EQ(server_field(srv::kLastMessage), Value(4));
  std::filesystem::remove(kv2());
  ASSERT_TRUE(DbfTable::create(kv2(), shared::dbf_fields(shared::kMessageFields)));
  KV_CVSER();  // empty: nothing to read, and the position goes back
  EXPECT_EQ(server_field(srv::kLastMessage), Value(0));
  post("1", "B", "Slave", "1", "SRV");
  post("1", "C", "Slave", "1", "SRV");
  KV_CVSER();
  KV_CVSER();
  ASSERT_EQ(handled_.size(), 2u);
  EXPECT_EQ(rtrim(handled_[0].message.r1), "B");
  EXPECT_EQ(handled_[0].message.record, 1);
  EXPECT_EQ(rtrim(handled_[1].message.r1), "C");

  // Made anew with records in it already: the first of them comes next.
  std::filesystem::remove(kv2());
  ASSERT_TRUE(DbfTable::create(kv2(), shared::dbf_fields(shared::kMessageFields)));
  post("1", "D", "Slave", "1", "SRV");
  KV_CVSER();
  ASSERT_EQ(handled_.size(), 3u);
  EXPECT_EQ(rtrim(handled_[2].message.r1), "D");
  EXPECT_EQ(server_field(srv::kLastMessage), Value(1));
}

// An id is written in 10 characters: a KV_R4 narrower than that would cut every id to blanks,
// and the receiver would ignore every message after the connect without a word.
TEST_F(MessageTableTest, AMessageTableWhoseIdFieldIsTooNarrowIsRefused) {
  const struct {
    int width;
    bool refused;
  } cases[] = {{9, true}, {1, true}, {10, false}, {30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    std::filesystem::remove(kv2());
    std::vector<DbfField> fields = shared::dbf_fields(shared::kMessageFields);
    for (DbfField& f : fields)
      if (f.name == shared::kR4.name) f.width = c.width;
    ASSERT_TRUE(DbfTable::create(kv2(), fields));
    seen_.clear();
    answer_with(Value(false));
    KV_OVFILE(Value(shared::kMessageFile));
    if (c.refused) {
      ASSERT_EQ(seen_.size(), 1u);
      EXPECT_EQ(seen_[0].gencode, kGenDataWidth);
      EXPECT_NE(error_message(seen_[0]).find("KV_R4 is " + std::to_string(c.width) +
                                             " characters wide; the message table needs 10"),
                std::string::npos)
          << error_message(seen_[0]);
      EXPECT_EQ(seen_[0].filename, kv2());
      EXPECT_EQ(shared_table(), nullptr);
      expect_closed();
    } else {
      EXPECT_TRUE(seen_.empty());
      EXPECT_NE(shared_table(), nullptr);
    }
    KV_CVFILE();
  }
  // The server file has no such field and opens whatever its widths.
  seen_.clear();
  KV_OVFILE(Value(shared::kServerFile));
  EXPECT_TRUE(seen_.empty());
  KV_CVFILE();
}

TEST_F(MessageTableTest, AtAnyOtherLevelNothingIsRead) {
  sysmem(sm::kSharedDir) = Value((dir_ / "missing").string());  // would fail if opened
  for (const char* level : {"1", "0", "no number"}) {
    KV_SVSL(Value(level));
    KV_CVSER();
    EXPECT_EQ(server_field(srv::kFirstPoll), Value(true)) << level;
  }
  EXPECT_TRUE(errors_->errors().empty());
}

TEST_F(MessageTableTest, AMissingMessageTableIsARunTimeError) {
  std::filesystem::remove(kv2());
  answer_with(Value(false));
  KV_CVSER();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].gencode, kGenOpen);
  EXPECT_EQ(seen_[0].oscode, 2);
  expect_closed();
}

// A handler closes the table before it fires code, which may open a shared file itself (here a
// server registers in KV1.DBF), comes back to its record and deletes it.
TEST_F(MessageTableTest, AHandlerLeavesTheTableToFireCodeAndComesBack) {
  g_then = [](const Message& m) {
    leave_message_table();
    EXPECT_EQ(shared_table(), nullptr);
    int64_t keep = active_server();
    KV_NEWSERVER(Value("FIRED"), Value("Slave"), Value("1"));
    set_active_server(keep);
    ASSERT_TRUE(return_to_message(m));
    EXPECT_EQ(shared_table()->recno(), m.record);
    EXPECT_TRUE(delete_current_record());
  };
  KV_CVSER();
  post("1", "A", "Slave", "1", "SRV");
  post("1", "B", "Slave", "1", "SRV");
  KV_CVSER();
  ASSERT_EQ(handled_.size(), 1u);
  expect_closed();
  auto kv2_records = records(kv2());
  ASSERT_EQ(kv2_records.size(), 2u);
  EXPECT_EQ(kv2_records[0][0], "*");
  EXPECT_EQ(kv2_records[1][0], "");
  auto kv1_records = records(kv1());
  ASSERT_EQ(kv1_records.size(), 1u);  // SRV came before the level: only FIRED
  EXPECT_EQ(kv1_records[0][1], "FIRED");
}

// Through the firing loop: code that a handler fires runs on the application's table and
// record, and the loop puts them back after the check, although the shared file came and went.
TEST_F(MessageTableTest, TheLoopsCheckHandsFiredCodeTheApplicationsRecord) {
  ASSERT_NO_FATAL_FAILURE(open_application_table());

  static std::string probe_alias;
  static int64_t probe_record;
  probe_alias.clear();
  probe_record = 0;
  testing::traced("PROBE", [] {
    probe_alias = process().areas.selected_alias();
    probe_record = process().areas.recno();
  });
  KV_NEWR(Value("PROBE()"), Value("PROBE"));
  g_then = [](const Message& m) {
    leave_message_table();
    KV_CALLR(Value("PROBE"));
    return_to_message(m);
  };
  KV_CVSER();  // the first poll
  post("1", "A", "Slave", "1", "SRV");
  process().areas.select(1);
  testing::define({testing::stop_circuit()});
  testing::arm_stop();

  KV_FIREON();

  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_EQ(probe_alias, "APP");
  EXPECT_EQ(probe_record, 2);
  EXPECT_EQ(process().areas.selected_alias(), "APP");
  EXPECT_EQ(process().areas.recno(), 2);
  EXPECT_EQ(sysmem(sm::kSharedOpen), Value(false));
  EXPECT_EQ(process().areas.open_count(), 1u);
}

// An error raised by code that a handler fires unwinds through the loop's check to a handler
// that recovers: the check has ended and the application's work area and record are back.
TEST_F(MessageTableTest, AnErrorUnwindingThroughTheLoopsCheckEndsItAndRestoresTheRecord) {
  ASSERT_NO_FATAL_FAILURE(open_application_table());

  static bool probe_ran;
  probe_ran = false;
  testing::traced("FAILS", [] {
    probe_ran = true;
    if (DbfTable* a = DbfTable::selected()) a->go(1);  // the application's table, moved
    process().areas.select(7);                         // an empty area
    raise_kv(1, "Probe failure");
  });
  KV_NEWR(Value("FAILS()"), Value("FAILS"));
  g_then = [](const Message&) {
    leave_message_table();
    KV_CALLR(Value("FAILS"));
  };
  KV_CVSER();  // the first poll
  post("1", "A", "Slave", "1", "SRV");
  process().areas.select(1);
  testing::define({testing::stop_circuit()});
  testing::arm_stop();

  EXPECT_THROW(KV_FIREON(), testing::RaisedError);

  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_TRUE(probe_ran);
  EXPECT_EQ(sysmem(sm::kCheckRunning), Value(false));
  EXPECT_EQ(sysmem(sm::kSavedAlias), Value(""));
  EXPECT_EQ(sysmem(sm::kSavedRecord), Value(0));
  EXPECT_EQ(process().areas.selected_alias(), "APP");
  EXPECT_EQ(process().areas.recno(), 2);
}

TEST_F(MessageTableTest, KnownIdsAreTheServersConnectionIds) {
  EXPECT_EQ(KV_VSL2ICA(Value(1)), Value(false));  // empty list
  know({4, 9});
  EXPECT_EQ(KV_VSL2ICA(Value(9)), Value(true));
  EXPECT_EQ(KV_VSL2ICA(Value(5)), Value(false));
  EXPECT_EQ(KV_VSL2ICA(Value("9")), Value(false));
}

TEST_F(MessageTableTest, ClosingAConnectionDeletesItsConnectRequestAndReturns) {
  post("1", "A", "Slave", "1", "SRV");
  post("1", "A", "Slave", "1", "SRV");
  int64_t disconnect = post("4", "A", "SRV", "", "         2");
  know({2, 5, 2});
  KV_OVFILE(Value("KV2.DBF"));
  shared_table()->go(disconnect);
  KV_VSL2DFCA(Value(2));
  EXPECT_EQ(shared_table()->recno(), disconnect);
  KV_CVFILE();
  const Value& ids = server_field(srv::kConnectionIds);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[1], Value(5));
  auto recs = records(kv2());
  EXPECT_EQ(recs[0][0], "");
  EXPECT_EQ(recs[1][0], "*");
  EXPECT_EQ(recs[2][0], "");
  EXPECT_TRUE(console_.empty());
}

TEST_F(MessageTableTest, ARefusedRecordLockKeepsTheConnectRequest) {
  post("1", "A", "Slave", "1", "SRV");
  int64_t disconnect = post("4", "A", "SRV", "", "1");
  auto holder = testing::ChildProcess::hold("lock_record_1", {kv2()});
  ASSERT_TRUE(holder.ok());
  know({1});
  KV_OVFILE(Value("KV2.DBF"));
  shared_table()->go(disconnect);
  KV_VSL2DFCA(Value(1));
  EXPECT_EQ(shared_table()->recno(), disconnect);
  KV_CVFILE();
  EXPECT_EQ(console_, std::vector<std::string>{"Lock Process Failed\n"});
  EXPECT_EQ(server_field(srv::kConnectionIds).size(), 0u);
  EXPECT_EQ(records(kv2())[0][0], "");
}

TEST(MessageId, IsTheNumberTheTextShows) {
  struct Case {
    std::string text;
    int64_t id;
  } cases[] = {{"         7", 7},
               {"7", 7},
               {"  12abc", 12},
               {"", 0},
               {"abc", 0},
               {"-3", 0},
               {"0", 0},
               {std::string(400, '9'), 0},
               {"1.5", 0},
               {"  1.0", 1},
               {"       1.5  abc", 0},
               {"0.5", 0}};
  for (const Case& c : cases) EXPECT_EQ(message_id(c.text), c.id) << c.text.substr(0, 12);
}

}  // namespace
}  // namespace kv
