// Failures of the file calls under the level-2 exchange, made on demand through the platform's
// call table: each is reported (a run-time error, or the console line for a lock) and leaves a
// sound message table behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/dbf_check.h"
#include "base/dbf_format.h"
#include "base/dbf_table.h"
#include "comm/comm.h"
#include "comm/message_table.h"
#include "platform/console.h"
#include "platform/files.h"
#include "runtime/shared_files.h"
#include "runtime/shared_tables.h"
#include "tests/comm/comm_fixture.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;
using platform::FileHandle;
using platform::Result;

// The step of the exchange during which the fault is armed.
enum class Stage { kAccept, kSend, kHandle };
// The call that fails.
enum class Call { kReadAhead, kReadAt, kWriteAt, kLock, kOpen };

// A call fails when it is of the kind armed and its range matches: `offset` exactly unless -1,
// `size` (the length for a lock) exactly unless 0. The share lock's byte never matches.
struct Fault {
  Call call;
  int64_t offset;
  int64_t size;
};

const char* const kLockFailed = "Lock Process Failed\n";
constexpr int kInjectedCode = platform::kOsAccessDenied;

const Fault* g_armed = nullptr;
int g_failed = 0;  // calls failed so far

bool hits(Call call, int64_t offset, int64_t size) {
  const Fault* f = g_armed;
  if (!f || f->call != call || offset == dbf::kShareByte) return false;
  if ((f->offset >= 0 && f->offset != offset) || (f->size > 0 && f->size != size)) return false;
  ++g_failed;
  return true;
}

Result<int64_t> read_some_at(FileHandle h, int64_t at, void* buf, size_t size) {
  if (hits(Call::kReadAhead, at, static_cast<int64_t>(size)))
    return platform::failure(kInjectedCode);
  return platform::system_file_calls().read_some_at(h, at, buf, size);
}
Result<void> read_at(FileHandle h, int64_t at, void* buf, size_t size) {
  if (hits(Call::kReadAt, at, static_cast<int64_t>(size))) return platform::failure(kInjectedCode);
  return platform::system_file_calls().read_at(h, at, buf, size);
}
Result<void> write_at(FileHandle h, int64_t at, const void* buf, size_t size) {
  if (hits(Call::kWriteAt, at, static_cast<int64_t>(size))) return platform::failure(kInjectedCode);
  return platform::system_file_calls().write_at(h, at, buf, size);
}
Result<void> lock(FileHandle h, int64_t at, int64_t length, bool exclusive) {
  if (hits(Call::kLock, at, length)) return platform::failure(platform::kOsLockConflict);
  return platform::system_file_calls().lock(h, at, length, exclusive);
}
Result<FileHandle> open(const std::string& path, bool write) {
  if (hits(Call::kOpen, -1, 0)) return platform::failure(kInjectedCode);
  return platform::system_file_calls().open(path, write);
}

// The calls above in place of the system's while the guard lasts (the open's fault included).
class FaultyCalls {
 public:
  FaultyCalls() {
    platform::FileCalls calls = platform::system_file_calls();
    calls.read_some_at = read_some_at;
    calls.read_at = read_at;
    calls.write_at = write_at;
    calls.lock = lock;
    calls.open = open;
    before_ = platform::swap_file_calls(calls);
    g_armed = nullptr;
    g_failed = 0;
  }
  ~FaultyCalls() {
    g_armed = nullptr;
    platform::swap_file_calls(before_);
  }
  FaultyCalls(const FaultyCalls&) = delete;
  FaultyCalls& operator=(const FaultyCalls&) = delete;

 private:
  platform::FileCalls before_{};
};

struct Case {
  const char* name;
  Stage stage;
  Fault fault;
  int gencode;        // the run-time error reported, 0 for none
  size_t lock_lines;  // "Lock Process Failed" lines
  // The message table afterwards: per record "*" when deleted, OP_CODE, ":" and KV_R5.
  std::vector<std::string> table;
};

// The message table's layout, as kvtables makes it.
size_t header_length() { return dbf::header_length(shared::kMessageFields.size()); }
int64_t record_length() {
  int64_t n = 1;
  for (const auto& f : shared::kMessageFields) n += f.width;
  return n;
}
int64_t r5_width() { return shared::kMessageFields.back().width; }

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const std::vector<std::string> kUntouched = {"1:TRUE", "*2:FALSE"};

const Case kCases[] = {
    {"a failed read as the message check opens the table",
     Stage::kHandle,
     {Call::kReadAhead, 0, 0},
     kGenRead,
     0,
     {"1:TRUE", "2:FALSE"}},
    {"a failed read of the record the message check reads",
     Stage::kHandle,
     {Call::kReadAt, dbf::record_offset(header_length(), record_length(), 2), record_length()},
     kGenRead,
     0,
     {"1:TRUE", "2:FALSE"}},
    {"a failed read as an append opens the table",
     Stage::kSend,
     {Call::kReadAhead, 0, 0},
     kGenRead,
     0,
     {"1:TRUE"}},
    {"a failed write of the appended record",
     Stage::kSend,
     {Call::kWriteAt, -1, record_length() + 1},
     kGenWrite,
     0,
     {"1:TRUE"}},
    {"a failed write of the header that counts it",
     Stage::kSend,
     {Call::kWriteAt, dbf::kOffUpdated, 0},
     kGenWrite,
     0,
     {"1:TRUE"}},
    {"a refused lock for the append",
     Stage::kSend,
     {Call::kLock, dbf::kLockBase, dbf::kLockSpan},
     0,
     1,
     {"1:TRUE"}},
    {"a failed write of the accepting replace",
     Stage::kAccept,
     {Call::kWriteAt, -1, r5_width()},
     kGenWrite,
     0,
     {"1:FALSE"}},
    {"a refused record lock for the replace",
     Stage::kAccept,
     {Call::kLock, -1, 1},
     0,
     1,
     {"1:FALSE", "*2:FALSE"}},
    {"a failed write of the delete mark",
     Stage::kHandle,
     {Call::kWriteAt, -1, 1},
     kGenWrite,
     0,
     {"1:TRUE", "2:FALSE"}},
    {"a refused record lock for the delete",
     Stage::kHandle,
     {Call::kLock, -1, 1},
     0,
     1,
     {"1:TRUE", "2:FALSE"}},
};

// Server A connects to B (whose receive veto accepts) and sends it the value PING, which B
// handles; the fault is armed during one step.
class TableFaults : public CommTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    dir_ = fs::temp_directory_path() / ("kv_faults_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    kv2_ = (dir_ / shared::kMessageFile).string();
    ASSERT_TRUE(DbfTable::create((dir_ / shared::kServerFile).string(),
                                 shared::dbf_fields(shared::kServerFields)));
    ASSERT_TRUE(DbfTable::create(kv2_, shared::dbf_fields(shared::kMessageFields)));
    KV_SVSL(Value("2"));
    KV_SVSP(Value(dir_.string()));
    b_ = server("B");
    veto("RECV", 1);
    veto("PING");
    KV_RECVETO(Value("RECV"));
    KV_CVSER();  // B's first poll
    a_ = server("A");
    connection("TO_B", {"B"});
    platform::console_capture([this](std::string_view l) { console_.emplace_back(l); });
    platform::FileCalls calls = platform::system_file_calls();
    calls.read_some_at = read_some_at;
    calls.read_at = read_at;
    calls.write_at = write_at;
    calls.lock = lock;
    before_ = platform::swap_file_calls(calls);
    g_armed = nullptr;
    g_failed = 0;
  }
  void TearDown() override {
    g_armed = nullptr;
    platform::swap_file_calls(before_);
    platform::console_capture(nullptr);
    process().areas.close_all();
    CommTest::TearDown();
    fs::remove_all(dir_);
  }

  // Runs the step, armed when it is the case's; false when it raised an error (recorded).
  template <typename Step>
  bool step(Stage stage, Step run) {
    g_armed = stage == GetParam().stage ? &GetParam().fault : nullptr;
    bool ok = true;
    try {
      run();
    } catch (const RaisedError& e) {
      raised_.push_back(e.record);
      ok = false;
    }
    g_armed = nullptr;
    return ok;
  }

  std::vector<std::string> table() {
    std::vector<std::string> out;
    int area = DbfTable::open(kv2_);
    if (area == 0) return out;
    DbfTable* t = DbfTable::selected();
    for (int64_t n = 1; n <= t->count(); ++n) {
      t->go(n);
      out.push_back(std::string(t->deleted() ? "*" : "") + rtrim(t->field(1)) + ":" +
                    rtrim(t->field(t->fields().size())));
    }
    process().areas.close(area);
    return out;
  }

  fs::path dir_;
  std::string kv2_;
  int64_t a_ = 0, b_ = 0;
  std::vector<std::string> console_;
  std::vector<ErrorRecord> raised_;
  platform::FileCalls before_{};
};

TEST_P(TableFaults, IsReportedAndLeavesASoundTable) {
  const Case& c = GetParam();
  KV_SCC(Value("A"), Value("S"), Value("SS"), Value("V"));
  KV_CCONNECT();
  activate(b_);
  bool going = step(Stage::kAccept, [] { KV_CVSER(); });
  activate(a_);
  // The targets are the process's: B's accept made them A.
  sysmem(sm::kTargets) = Value::list_of({Value("B")});
  going = going && step(Stage::kSend, [] { KV_CSV(Value("PING")); });
  activate(b_);
  if (going) step(Stage::kHandle, [] { KV_CVSER(); });

  EXPECT_GE(g_failed, 1) << "the fault was never met";
  if (c.gencode == 0) {
    EXPECT_TRUE(raised_.empty());
  } else {
    ASSERT_EQ(raised_.size(), 1u);
    EXPECT_EQ(raised_[0].gencode, c.gencode);
    EXPECT_EQ(raised_[0].oscode, kInjectedCode);
    EXPECT_EQ(raised_[0].filename, kv2_);
  }
  EXPECT_EQ(static_cast<size_t>(std::count(console_.begin(), console_.end(), kLockFailed)),
            c.lock_lines);
  // A table that failed is closed: nothing is left open or locked.
  process().areas.close_all();
  dbf::CheckResult check = dbf::check_table(read_file(kv2_));
  EXPECT_TRUE(check.sound) << check.reason;
  EXPECT_EQ(table(), c.table);
  // And the table goes on working: another value reaches B.
  KV_CVFILE();
  activate(a_);
  sysmem(sm::kTargets) = Value::list_of({Value("B")});
  server_field(srv::kConnectionId) = Value(1);
  KV_CSV(Value("PING"));
  EXPECT_EQ(table().size(), c.table.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(EveryFault, TableFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// The edge of a table operation raises what it met once and runs the operation again only when
// the error can be defaulted and the handler asks for it. The handler answers after the fault is
// gone, as a holder that lets its lock go does.
enum class Op { kOpen, kAppend };
struct EdgeCase {
  const char* name;
  Op op;
  Fault fault;
  bool answer;    // what the handler answers
  int gencode;    // the one error raised
  bool done;      // the open or the append went ahead
  int64_t count;  // records in the table afterwards
};

std::ostream& operator<<(std::ostream& out, const EdgeCase& c) { return out << c.name; }

const EdgeCase kEdgeCases[] = {
    {"an open the handler asks to try again",
     Op::kOpen,
     {Call::kOpen, -1, 0},
     true,
     kGenOpen,
     true,
     0},
    {"an open the handler abandons", Op::kOpen, {Call::kOpen, -1, 0}, false, kGenOpen, false, 0},
    {"an append lock the handler asks to try again",
     Op::kAppend,
     {Call::kLock, dbf::kLockBase, 1},
     true,
     kGenAppendLock,
     true,
     1},
    {"an append lock the handler abandons",
     Op::kAppend,
     {Call::kLock, dbf::kLockBase, 1},
     false,
     kGenAppendLock,
     false,
     0},
    {"a failed write of the record, never tried again",
     Op::kAppend,
     {Call::kWriteAt, -1, 0},
     true,
     kGenWrite,
     false,
     0},
};

class TableEdge : public ::testing::TestWithParam<EdgeCase> {
 protected:
  void SetUp() override {
    reset_process();
    dir_ = fs::temp_directory_path() / ("kv_edge_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "kv1.dbf").string();
    ASSERT_TRUE(DbfTable::create(path_, {{"KV_F1", 4}}));
    before_ = set_error_handler([this](const ErrorRecord& e) {
      g_armed = nullptr;
      raised_.push_back(e);
      return Value(GetParam().answer);
    });
  }
  void TearDown() override {
    set_error_handler(before_);
    reset_process();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::string path_;
  std::vector<ErrorRecord> raised_;
  ErrorHandler before_;
};

TEST_P(TableEdge, RaisesOnceAndTriesAgainOnlyWhenAsked) {
  const EdgeCase& c = GetParam();
  bool done = false;
  {
    FaultyCalls calls;
    if (c.op == Op::kOpen) {
      g_armed = &c.fault;
      done = DbfTable::open(path_) == 1;
      EXPECT_EQ(process().areas.open_count(), done ? 1u : 0u);
    } else {
      ASSERT_EQ(DbfTable::open(path_), 1);
      g_armed = &c.fault;
      done = DbfTable::selected()->append_blank();
    }
    EXPECT_GE(g_failed, 1) << "the fault was never met";
  }
  EXPECT_EQ(done, c.done);
  ASSERT_EQ(raised_.size(), 1u);
  EXPECT_EQ(raised_[0].gencode, c.gencode);
  EXPECT_EQ(raised_[0].filename, path_);
  process().areas.close_all();
  dbf::CheckResult check = dbf::check_table(read_file(path_));
  EXPECT_TRUE(check.sound) << check.reason;
  ASSERT_EQ(DbfTable::open(path_), 1);
  EXPECT_EQ(DbfTable::selected()->count(), c.count);
}

INSTANTIATE_TEST_SUITE_P(EveryEdge, TableEdge, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
}  // namespace kv::testing
