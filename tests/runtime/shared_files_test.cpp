#include "runtime/shared_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/dbf_check.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "runtime/shared_dir_fixture.h"
#include "runtime/visibility_levels.h"
#include "support/child_process.h"
#include "support/table_children.h"

namespace kv {
namespace {

using testing::RaisedError;
using SharedFilesTest = testing::SharedDirTest;

// The path where the separator is "/", and on Windows, where it is "\\".
TEST(SharedPath, JoinsDirectoryAndNameWithOneSeparator) {
  const struct {
    const char *dir, *posix, *windows;
  } cases[] = {
      {"/srv/share", "/srv/share/KV1.DBF", "/srv/share\\KV1.DBF"},
      {"/srv/share/", "/srv/share/KV1.DBF", "/srv/share/KV1.DBF"},
      {"S:\\share", "S:\\share/KV1.DBF", "S:\\share\\KV1.DBF"},
      {"", "/KV1.DBF", "\\KV1.DBF"},  // an empty directory is the root
  };
  for (const auto& c : cases)
    EXPECT_EQ(shared_path(c.dir, "KV1.DBF"), platform::kPathSeparator == '/' ? c.posix : c.windows)
        << c.dir;
}

TEST(SharedSync, IsReadFromTheEnvironmentAndOffByDefault) {
  struct Case {
    const char* value;  // null: unset
    bool sync;
  } cases[] = {{nullptr, false}, {"1", true},    {" on", true}, {"ON", true}, {"yes", true},
               {"0", false},     {"off", false}, {"", false},   {"2", false}};
  for (const Case& c : cases) {
    platform::set_environment_variable("KV_SHARED_SYNC", c.value);
    EXPECT_EQ(shared_sync(), c.sync) << (c.value ? c.value : "unset");
  }
  platform::set_environment_variable("KV_SHARED_SYNC", nullptr);
}

// A sync that fails after the record was written, of the application's table or of the shared
// file itself: the record stays and its number comes back, the failing table's write error is
// raised once, after the shared file's lock was let go.
int g_syncs = 0;         // syncs asked for so far
int g_failing_sync = 0;  // the one that fails, from 1
platform::Result<void> failing_sync(platform::FileHandle h, platform::Sync how) {
  if (++g_syncs == g_failing_sync) return platform::failure(platform::kOsAccessDenied);
  return platform::system_file_calls().sync(h, how);
}

TEST_F(SharedFilesTest, AFailedSyncAfterTheAppendKeepsTheRecordAndReportsItOnce) {
  const std::string app = (dir_ / "app.dbf").string();
  ASSERT_TRUE(DbfTable::create(app, {{"NAME", 4}}));
  const struct {
    const char* what;
    int failing_sync;  // the areas are synced in order: the application's table first
    bool shared_open;  // the shared file is still open afterwards
  } cases[] = {{"the application's table", 1, true}, {"the shared file", 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    process().areas.close_all();
    seen_.clear();
    ASSERT_EQ(DbfTable::open(app), 1);
    KV_OVFILE(Value(shared::kMessageFile));
    DbfTable* t = shared_table();
    ASSERT_NE(t, nullptr);
    answer_with(Value(false));
    platform::set_environment_variable("KV_SHARED_SYNC", "1");
    g_syncs = 0;
    g_failing_sync = c.failing_sync;
    platform::FileCalls calls = platform::system_file_calls();
    calls.sync = failing_sync;
    const platform::FileCalls before = platform::swap_file_calls(calls);
    const int64_t n = append_shared_record({{shared::kOpCode.name, "3"}});
    platform::swap_file_calls(before);
    platform::set_environment_variable("KV_SHARED_SYNC", nullptr);

    EXPECT_EQ(n, static_cast<int64_t>(records(kv2()).size()));
    EXPECT_GE(n, 1);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].gencode, kGenWrite);
    EXPECT_EQ(seen_[0].oscode, platform::kOsAccessDenied);
    EXPECT_EQ(seen_[0].filename, c.failing_sync == 1 ? app : kv2());
    EXPECT_EQ(shared_table() != nullptr, c.shared_open);
    if (shared_table()) {
      EXPECT_FALSE(t->file_locked());
    }
    KV_CVFILE();
  }
  dbf::CheckResult check = dbf::check_table(testing::read_file(kv2()));
  EXPECT_TRUE(check.sound) << check.reason;
}

TEST_F(SharedFilesTest, OneSharedFileAtATimeInTheFirstFreeArea) {
  ASSERT_EQ(DbfTable::open(kv1()), 1);  // the application's own table in area 1
  KV_OVFILE(Value("KV2.DBF"));
  EXPECT_EQ(sysmem(sm::kSharedOpen), Value(true));
  EXPECT_EQ(sysmem(sm::kSharedAlias), Value("KV2"));
  EXPECT_EQ(process().areas.selected(), 2);

  // Moves the selection away, so the next KV_OVFILE has to bring it back to the shared table's
  // area for the check to pass.
  process().areas.select(1);
  KV_OVFILE(Value("KV1.DBF"));  // selects the open one; the name is ignored
  EXPECT_EQ(process().areas.selected_alias(), "KV2");
  EXPECT_EQ(process().areas.open_count(), 2u);

  KV_CVFILE();
  EXPECT_EQ(sysmem(sm::kSharedOpen), Value(false));
  EXPECT_EQ(sysmem(sm::kSharedAlias), Value(""));
  EXPECT_EQ(process().areas.open_count(), 1u);
  EXPECT_EQ(process().areas.selected(), 2);  // the freed area stays selected
  EXPECT_EQ(shared_table(), nullptr);
  KV_CVFILE();  // nothing open: nothing happens
  EXPECT_EQ(process().areas.open_count(), 1u);
}

// A missing file gives code 2 and a missing directory code 3, so the caller can tell a wrong name
// from a wrong directory.
TEST_F(SharedFilesTest, MissingDirectoryOrFileIsAnErrorWithTheSystemsCode) {
  struct Case {
    std::string dir;
    const char* name;
    int oscode;
  } cases[] = {
      {dir_.string(), "NONE.DBF", 2},
      {(dir_ / "no_such_dir").string(), "KV2.DBF", 3},
  };
  answer_with(Value(false));
  for (const Case& c : cases) {
    seen_.clear();
    // The directory is looked up at each open, so changing the field is enough to send the next
    // KV_OVFILE elsewhere.
    sysmem(sm::kSharedDir) = Value(c.dir);
    KV_OVFILE(Value(c.name));
    ASSERT_EQ(seen_.size(), 1u) << c.name;
    EXPECT_EQ(seen_[0].gencode, kGenOpen);
    EXPECT_EQ(seen_[0].oscode, c.oscode) << c.dir;
    EXPECT_EQ(seen_[0].filename, shared_path(c.dir, c.name));
    // Nothing is marked open, so a later open is a real one.
    EXPECT_EQ(sysmem(sm::kSharedOpen), Value(false));
    EXPECT_EQ(process().areas.open_count(), 0u);
  }
}

TEST_F(SharedFilesTest, ATableHeldExclusivelyIsASharingViolationLeftClosed) {
  auto holder = testing::ChildProcess::hold("open_exclusively", {kv2()});
  ASSERT_TRUE(holder.ok());
  answer_with(Value(false));  // the quiet recovery
  KV_OVFILE(Value("KV2.DBF"));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].oscode, kOsSharingViolation);
  EXPECT_TRUE(seen_[0].candefault);
  EXPECT_EQ(sysmem(sm::kSharedOpen), Value(false));
  EXPECT_EQ(shared_table(), nullptr);
}

TEST_F(SharedFilesTest, ServersCreatedAtLevelTwoAreRegisteredInTheFilesWidths) {
  // The runtime takes the widths of the file it finds, whoever made it.
  ASSERT_TRUE(DbfTable::create(kv1(), {{"KV_F1", 8}, {"KV_F2", 3}, {"KV_F3", 5}}));
  KV_NEWSERVER(Value("Early"), Value("Slave"), Value("1"));  // level 1: not registered
  KV_SVSL(Value("2"));
  KV_NEWSERVER(Value("A-LONG-SERVER-NAME"), Value("Master"), Value("42"));
  KV_SVSL(Value("no number"));  // level 0: not registered either
  KV_NEWSERVER(Value("Late"), Value("Slave"), Value("2"));

  using Rec = std::vector<std::string>;
  // The name is cut to 8 characters and the type to 3, while 42 fits its field of 5, whose padding
  // records() trims off.
  EXPECT_EQ(records(kv1()), (std::vector<Rec>{{"", "A-LONG-S", "Mas", "42"}}));
  std::string bytes = testing::read_file(kv1());
  // The last 18 bytes are the blank deletion mark, 8 + 3 + 5 bytes of fields and the end-of-file
  // mark 1A.
  EXPECT_EQ(bytes.substr(bytes.size() - 18), " A-LONG-SMas42   \x1A");  // cut and blank padded
  EXPECT_EQ(sysmem(sm::kSharedOpen), Value(false));
  EXPECT_EQ(process().areas.open_count(), 0u);
  EXPECT_TRUE(console_.empty());
}

TEST_F(SharedFilesTest, ARefusedLockLeavesTheServerCreatedButUnregistered) {
  auto holder = testing::ChildProcess::hold("lock_whole_file", {kv1()});
  ASSERT_TRUE(holder.ok());
  KV_SVSL(Value("2"));
  KV_NEWSERVER(Value("SRV"), Value("Slave"), Value("0"));
  EXPECT_EQ(console_, std::vector<std::string>{"Lock Process Failed\n"});
  EXPECT_EQ(active_server(), 1);
  EXPECT_EQ(sysmem(sm::kSharedOpen), Value(false));
  EXPECT_TRUE(records(kv1()).empty());
}

// What one appender process does: its own framework on the shared directory, `n` appends of
// records naming it and the append's sequence number. A refused lock is retried here, since the
// framework never waits. Each returned record number goes to standard output when `report`.
int append_records(const std::string& dir, int who, int n, bool report = false) {
  reset_process();
  KV_ON();
  sysmem(sm::kSharedDir) = Value(dir);
  platform::console_capture([](std::string_view) {});
  for (int i = 1; i <= n; ++i) {
    std::string a = std::to_string(who), b = std::to_string(i);
    std::string data = a + ":" + b + ":" + std::string(200, static_cast<char>('a' + who % 26));
    int64_t added = 0;
    while (added == 0) {
      KV_OVFILE(Value(shared::kMessageFile));
      if (!shared_table()) return 1;
      added = append_shared_record({{shared::kOpCode.name, "3"},
                                    {shared::kR1.name, a},
                                    {shared::kR2.name, b},
                                    {shared::kR3.name, data},
                                    {shared::kR4.name, b},
                                    {shared::kR5.name, "FALSE"}});
      KV_CVFILE();
    }
    if (report && (std::printf("%lld\n", static_cast<long long>(added)) < 0 || std::fflush(stdout)))
      return 2;
  }
  return 0;
}

// args: the directory, who, how many appends, and "report" to report each on standard output.
KV_CHILD_BODY(append_shared_records) {
  return append_records(args.at(0), std::stoi(args.at(1)), std::stoi(args.at(2)),
                        args.size() > 3 && args[3] == "report");
}

// The record of appender `who`'s append number `i`, as append_records writes it.
bool intact(const std::vector<std::string>& r, int& who, int& i) {
  // Element 0 is the deletion mark, so the fields start at 1. The sequence number was written
  // twice, and the copies in r[3] and r[5] must agree.
  if (r.size() != 7 || !r[0].empty() || r[1] != "3" || r[3] != r[5] || r[6] != "FALSE")
    return false;
  // stoi throws on an empty text, so an empty field becomes -1, which no appender uses.
  who = std::stoi(r[2].empty() ? "-1" : r[2]);
  i = std::stoi(r[3].empty() ? "-1" : r[3]);
  std::string data = r[2] + ":" + r[3] + ":" + std::string(200, static_cast<char>('a' + who % 26));
  return r[4] == data;
}

TEST_F(SharedFilesTest, EightProcessesAppendingLoseTearAndDoubleNothing) {
  // Under Wine the server keeps the descriptor of every handle closed while another process
  // holds a lock on the file, so thousands of opens against busy appenders run out of them:
  // fewer appends there (a limit of Wine, not of Windows).
  constexpr int kProcesses = 8;
  const int kEach = platform::kPathSeparator == '/' ? 1000 : 200;
  {
    std::vector<testing::ChildProcess> children;
    for (int who = 0; who < kProcesses; ++who)
      children.push_back(testing::ChildProcess::start(
          "append_shared_records", {dir_.string(), std::to_string(who), std::to_string(kEach)}));
    for (auto& c : children) EXPECT_EQ(c.wait(), testing::ChildEnd::exited(0));
  }
  auto recs = records(kv2());
  ASSERT_EQ(recs.size(), static_cast<size_t>(kProcesses * kEach));
  std::set<std::pair<int, int>> seen;
  int bad = 0;
  for (const auto& r : recs) {
    int who = 0, i = 0;
    if (!intact(r, who, i) || !seen.insert({who, i}).second) ++bad;
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kEach));
  EXPECT_TRUE(dbf::check_table(testing::read_file(kv2())).sound);
}

// A kill may land anywhere in an append, also between the record and the count: the table
// stays sound and keeps every record whose append had returned.
TEST_F(SharedFilesTest, AnAppenderKilledMidRunLeavesASoundTableWithEveryReturnedRecord) {
  auto writer = testing::ChildProcess::start(
      "append_shared_records", {dir_.string(), "5", std::to_string(1 << 30), "report"});
  std::vector<int64_t> returned;
  std::string line;
  while (returned.size() < 400 && writer.read_line(line)) returned.push_back(std::stoll(line));
  writer.kill();
  while (writer.read_line(line)) returned.push_back(std::stoll(line));
  EXPECT_EQ(writer.wait(), testing::ChildEnd::killed(testing::kKilledSignal));

  dbf::CheckResult check = dbf::check_table(testing::read_file(kv2()));
  EXPECT_TRUE(check.sound) << check.reason;
  auto recs = records(kv2());
  ASSERT_GE(recs.size(), returned.size());
  for (size_t k = 0; k < returned.size(); ++k) {
    ASSERT_EQ(returned[k], static_cast<int64_t>(k + 1));
    int who = 0, i = 0;
    EXPECT_TRUE(intact(recs[k], who, i) && who == 5 && i == static_cast<int>(k + 1)) << k + 1;
  }
}

}  // namespace
}  // namespace kv
