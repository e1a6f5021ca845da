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
enum class Call { kReadAhead, kReadAt, kWriteAt, kLock };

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

}  // namespace
}  // namespace kv::testing
