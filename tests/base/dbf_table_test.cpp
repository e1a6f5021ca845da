#include "base/dbf_table.h"

#include <gtest/gtest.h>
#if KV_TESTS_POSIX
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/dbf_format.h"
#include "platform/clock.h"
#include "platform/processes.h"
#include "support/child_process.h"
#include "support/table_children.h"
#include "support/test_support.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testing::RaisedError;

// What a second process does to the table at args[0] while the test looks on (the common ones
// are in support/table_children.cpp).
using testing::open_other;
KV_CHILD_BODY(append_beside_a_locked_record) {
  DbfTable* o = open_other(args);
  return o && o->count() == 1 && !o->lock_record(1) && o->append_blank() && o->count() == 2 ? 0 : 1;
}
KV_CHILD_BODY(rewrite_and_delete_record_1) {
  DbfTable* o = open_other(args);
  if (!o || !o->lock_record(1)) return 1;
  o->replace(1, "REWRITE");
  o->mark_deleted();
  return 0;
}
KV_CHILD_BODY(append_two_others) {
  DbfTable* o = open_other(args);
  const FieldText values[] = {{1, "OTHER"}};
  return o && o->lock_file() && o->append(values) && o->append(values) ? 0 : 1;
}
// Appends records 1 to args[1], each under a file lock, as a busy writer does.
KV_CHILD_BODY(append_numbered) {
  DbfTable* w = open_other(args);
  if (!w) return 1;
  const int appends = std::stoi(args.at(1));
  for (int i = 1; i <= appends; ++i) {
    std::string n = std::to_string(i);
    const FieldText values[] = {{1, n}, {2, "abc"}, {3, n}};
    while (!w->lock_file()) {
    }
    if (!w->append(values)) return 2;
    w->unlock();
  }
  return 0;
}

class DbfTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_process();
    errors_ = std::make_unique<testing::ErrorCatcher>();
    dir_ = fs::temp_directory_path() /
           ("dbf_test_" + std::to_string(platform::current_process_id()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "Kv1.dbf").string();
    ASSERT_TRUE(DbfTable::create(path_, {{"KV_F1", 8}, {"KV_F2", 3}, {"kv_f3", 5}}));
  }
  void TearDown() override {
    errors_.reset();
    reset_process();
    fs::remove_all(dir_);
  }
  // Answers every error with `answer` (recorded), as the real handler answers the quiet ones.
  void answer_with(Value answer) {
    errors_.reset();
    set_error_handler([this, answer](const ErrorRecord& e) {
      seen_.push_back(e);
      return answer;
    });
  }

  std::unique_ptr<testing::ErrorCatcher> errors_;
  std::vector<ErrorRecord> seen_;
  fs::path dir_;
  std::string path_;
};

TEST_F(DbfTableTest, CreatedFileHasTheDbaseThreeLayout) {
  std::string b = testing::read_file(path_);
  ASSERT_EQ(b.size(), 32u + 3 * 32 + 1 + 1);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x03);
  EXPECT_EQ(b.substr(4, 4), std::string("\0\0\0\0", 4));                           // no records
  EXPECT_EQ(static_cast<uint8_t>(b[8]) | (static_cast<uint8_t>(b[9]) << 8), 129);  // header
  EXPECT_EQ(static_cast<uint8_t>(b[10]), 1 + 8 + 3 + 5);                           // record length
  EXPECT_EQ(b.substr(32, 6), std::string("KV_F1\0", 6));
  EXPECT_EQ(b[32 + 11], 'C');
  EXPECT_EQ(b[32 + 16], 8);
  EXPECT_EQ(b.substr(96, 6), std::string("KV_F3\0", 6));  // stored upper-cased
  EXPECT_EQ(static_cast<uint8_t>(b[128]), 0x0D);
  EXPECT_EQ(static_cast<uint8_t>(b[129]), 0x1A);
}

TEST_F(DbfTableTest, AppendReplaceDeleteRoundTripThroughTheFile) {
  int area = DbfTable::open(path_);
  ASSERT_EQ(area, 1);
  DbfTable* t = DbfTable::selected();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->alias(), "KV1");
  EXPECT_EQ(t->count(), 0);
  EXPECT_TRUE(t->eof());

  ASSERT_TRUE(t->lock_file());
  ASSERT_TRUE(t->append_blank());
  t->replace("kv_f1", "SERVER-NAME-TOO-LONG");
  t->replace(2, "ab");
  ASSERT_TRUE(t->append_blank());
  t->replace(3, "x");
  t->flush();
  t->unlock();
  EXPECT_EQ(t->count(), 2);
  EXPECT_EQ(t->recno(), 2);

  // Deleting needs a record lock on a shared table.
  t->go(1);
  EXPECT_THROW(t->mark_deleted(), RaisedError);
  ASSERT_TRUE(t->lock_record(1));
  t->mark_deleted();
  t->unlock();
  EXPECT_EQ(t->count(), 2);  // deleted records still count
  process().areas.close_all();

  std::string b = testing::read_file(path_);
  const size_t h = 129, r = 17;
  ASSERT_EQ(b.size(), h + 2 * r + 1);
  EXPECT_EQ(b[4], 2);
  EXPECT_EQ(b.substr(h, r), "*SERVER-Nab      ");
  EXPECT_EQ(b.substr(h + r, r), "            x    ");
  EXPECT_EQ(static_cast<uint8_t>(b.back()), 0x1A);

  ASSERT_EQ(DbfTable::open(path_), 1);
  t = DbfTable::selected();
  t->go(1);
  EXPECT_TRUE(t->deleted());
  EXPECT_EQ(t->field(1), "SERVER-N");
  t->go(2);
  EXPECT_FALSE(t->deleted());
  EXPECT_EQ(t->field(3), "x    ");
  t->go(3);
  EXPECT_TRUE(t->eof());
  EXPECT_EQ(t->recno(), 3);
}

TEST_F(DbfTableTest, WritesWithoutALockOrOnNoRecordAreErrors) {
  ASSERT_EQ(DbfTable::open(path_), 1);
  DbfTable* t = DbfTable::selected();
  ASSERT_TRUE(t->lock_file());
  ASSERT_TRUE(t->append_blank());
  t->unlock();
  EXPECT_THROW(t->replace(1, "x"), RaisedError);
  ASSERT_TRUE(t->lock_record(1));
  EXPECT_THROW(t->replace("NOFIELD", "x"), RaisedError);
  t->go(5);
  EXPECT_THROW(t->replace(1, "x"), RaisedError);
  t->go(1);
  EXPECT_EQ(t->field(1), std::string(8, ' '));  // nothing was written
}

TEST_F(DbfTableTest, TablesOpenInTheFirstFreeAreaAndAreSelectedByAlias) {
  std::string second = (dir_ / "kv2.dbf").string();
  ASSERT_TRUE(DbfTable::create(second, {{"OP_CODE", 1}}));
  EXPECT_EQ(DbfTable::open(path_), 1);
  EXPECT_EQ(DbfTable::open(second), 2);
  EXPECT_TRUE(process().areas.select("kv1"));
  EXPECT_EQ(DbfTable::selected()->alias(), "KV1");
  process().areas.close(1);
  EXPECT_EQ(DbfTable::open(second), 1);
  EXPECT_EQ(process().areas.open_count(), 2u);
}

// A flush error unwinds to a handler that recovers: the area selected before is selected again.
TEST_F(DbfTableTest, AFlushErrorLeavesThePreviouslySelectedAreaSelected) {
  KV_REQUIRE_POSIX();
#if KV_TESTS_POSIX
  std::string second = (dir_ / "kv2.dbf").string();
  ASSERT_TRUE(DbfTable::create(second, {{"OP_CODE", 1}}));
  ASSERT_EQ(DbfTable::open(path_), 1);
  ASSERT_EQ(DbfTable::open(second), 2);
  // The second table's descriptor now refers to a pipe, which cannot be synced.
  int table_fd = -1;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::equivalent(fs::read_symlink(entry.path(), ec), second, ec))
      table_fd = std::stoi(entry.path().filename().string());
  }
  ASSERT_GE(table_fd, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::dup2(pipe_fds[0], table_fd), table_fd);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  process().areas.select(1);

  EXPECT_THROW(flush_all_tables(true), RaisedError);
  ASSERT_EQ(errors_->errors().size(), 1u);
  EXPECT_EQ(process().areas.selected(), 1);
#endif
}

TEST_F(DbfTableTest, MissingFileIsAnOpenErrorWithTheOsCode) {
  answer_with(Value(false));
  EXPECT_EQ(DbfTable::open((dir_ / "none.dbf").string()), 0);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].gencode, kGenOpen);
  EXPECT_EQ(seen_[0].oscode, 2);
  EXPECT_TRUE(seen_[0].candefault);
  EXPECT_EQ(seen_[0].filename, (dir_ / "none.dbf").string());
  EXPECT_EQ(process().areas.open_count(), 0u);
}

// The header of the test table: 129 bytes (three fields), records of 17 bytes.
constexpr size_t kHeader = 129, kRecord = 17;

void put_le(std::string& b, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A table that is no table, is cut short or whose header promises what the file does not hold
// is refused at the open, never read past its end.
TEST_F(DbfTableTest, BadTablesAreRefusedAtTheOpen) {
  ASSERT_EQ(DbfTable::open(path_), 1);
  ASSERT_TRUE(DbfTable::selected()->lock_file());
  ASSERT_TRUE(DbfTable::selected()->append_blank());
  process().areas.close_all();
  const std::string good = testing::read_file(path_);
  ASSERT_EQ(good.size(), kHeader + kRecord + 1);
  struct Case {
    const char* name;
    std::function<std::string(std::string)> change;
  } cases[] = {
      {"plain text", [](std::string) { return std::string("not a table at all, just words\n"); }},
      {"empty file", [](std::string) { return std::string(); }},
      {"cut in the descriptors", [](std::string b) { return b.substr(0, 70); }},
      {"cut in the first record", [](std::string b) { return b.substr(0, kHeader + 5); }},
      {"count past the end",
       [](std::string b) {
         put_le(b, 4, 3, 4);
         return b;
       }},
      {"count near 2^32",
       [](std::string b) {
         put_le(b, 4, 0xFFFFFFF0u, 4);
         return b;
       }},
      {"header length past the end",
       [](std::string b) {
         put_le(b, 8, 0xFFFF, 2);
         return b;
       }},
      {"record length not the fields'",
       [](std::string b) {
         put_le(b, 10, 16, 2);
         return b;
       }},
      {"unknown version",
       [](std::string b) {
         b[0] = 0x02;
         return b;
       }},
      {"field of width 0",
       [](std::string b) {
         b.replace(32 + 16, 1, 1, '\0');
         return b;
       }},
  };
  answer_with(Value());
  for (const Case& c : cases) {
    seen_.clear();
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.change(good);
    EXPECT_EQ(DbfTable::open(path_), 0) << c.name;
    ASSERT_EQ(seen_.size(), 1u) << c.name;
    EXPECT_EQ(seen_[0].gencode, kGenCorruption) << c.name;
    EXPECT_EQ(process().areas.open_count(), 0u) << c.name;
  }
}

// Another writer may spoil the count after our open: the append refuses instead of writing
// into a hole far past the end.
TEST_F(DbfTableTest, AppendAfterTheCountWasMovedPastTheEndWritesNothing) {
  ASSERT_EQ(DbfTable::open(path_), 1);
  DbfTable* t = DbfTable::selected();
  {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(4);
    f.write("\x00\x00\x00\x40", 4);  // 2^30 records
  }
  answer_with(Value());
  EXPECT_FALSE(t->append_blank());
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].gencode, kGenCorruption);
  EXPECT_EQ(fs::file_size(path_), kHeader + 1);
}

TEST_F(DbfTableTest, AppendWritesTheTextsAndKeepsTheVersionByte) {
  {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.put(static_cast<char>(0x83));  // dBASE III with memo, as another program made it
  }
  ASSERT_EQ(DbfTable::open(path_), 1);
  DbfTable* t = DbfTable::selected();
  const FieldText values[] = {{3, "12345678"}, {1, "AB"}};
  ASSERT_TRUE(t->append(values));
  EXPECT_EQ(t->recno(), 1);
  EXPECT_EQ(t->locked_record(), 1);  // appended without a file lock: the record stays locked
  EXPECT_EQ(t->field(1), "AB      ");
  EXPECT_EQ(t->field(3), "12345");

  const FieldText unknown[] = {{4, "x"}};
  EXPECT_THROW(t->append(unknown), RaisedError);
  EXPECT_EQ(t->count(), 1);
  process().areas.close_all();
  std::string b = testing::read_file(path_);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x83);
  EXPECT_EQ(b.substr(kHeader), " AB         12345\x1A");
}

// Some writers pad field names with blanks instead of NULs.
TEST_F(DbfTableTest, FieldNamesPaddedWithBlanksAreFoundByName) {
  std::string b = testing::read_file(path_);
  for (size_t f = 0; f < 3; ++f)
    for (size_t i = 5; i < 11; ++i) b[32 + f * 32 + i] = ' ';
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << b;
  ASSERT_EQ(DbfTable::open(path_), 1);
  DbfTable* t = DbfTable::selected();
  EXPECT_EQ(t->fields()[0].name, "KV_F1");
  EXPECT_EQ(t->field_number("kv_f2"), 2u);
  EXPECT_EQ(t->field_number("KV_F3"), 3u);
}

// A reader that polls the count while another process appends sees each new record whole: the
// count moves only after the record's bytes are written.
TEST_F(DbfTableTest, APollerNeverSeesAHalfWrittenRecord) {
  constexpr int kAppends = 2000;
  auto writer = testing::ChildProcess::start("append_numbered", {path_, std::to_string(kAppends)});
  ASSERT_EQ(DbfTable::open(path_), 1);
  DbfTable* t = DbfTable::selected();
  int64_t seen = 0;
  int torn = 0;
  while (seen < kAppends) {
    int64_t count = t->count();
    ASSERT_TRUE(t->is_open());
    for (; seen < count; ++seen) {
      t->go(seen + 1);
      std::string n = std::to_string(seen + 1);
      if (trim(t->field(1)) != n || t->field(2) != "abc" || trim(t->field(3)) != n.substr(0, 5))
        ++torn;
    }
  }
  EXPECT_EQ(writer.wait(), testing::ChildEnd::exited(0));
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(t->count(), kAppends);
}

// Writers may pad the header after its terminator: the descriptors end at the 0x0D, the records
// start at the header length. A header without the terminator is corrupt.
TEST_F(DbfTableTest, FieldsEndAtTheTerminatorAndRecordsStartAtTheHeaderLength) {
  ASSERT_EQ(DbfTable::open(path_), 1);
  ASSERT_TRUE(DbfTable::selected()->lock_file());
  ASSERT_TRUE(DbfTable::selected()->append_blank());
  DbfTable::selected()->replace(2, "abc");
  process().areas.close_all();
  std::string b = testing::read_file(path_);
  b.insert(129, 1, '\0');  // one byte of padding after the terminator
  b[8] = static_cast<char>(130);
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << b;

  ASSERT_EQ(DbfTable::open(path_), 1);
  DbfTable* t = DbfTable::selected();
  ASSERT_EQ(t->fields().size(), 3u);
  EXPECT_EQ(t->count(), 1);
  EXPECT_EQ(t->field(2), "abc");
  ASSERT_TRUE(t->lock_file());
  ASSERT_TRUE(t->append_blank());
  t->replace(1, "NEW");
  process().areas.close_all();
  b = testing::read_file(path_);
  ASSERT_EQ(b.size(), 130u + 2 * 17 + 1);
  EXPECT_EQ(b.substr(130 + 17, 4), " NEW");

  b[128] = 'X';  // no terminator where the descriptors end
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << b;
  answer_with(Value());
  EXPECT_EQ(DbfTable::open(path_), 0);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].gencode, kGenCorruption);
}

// Locks are only refused by another holder: the conflicts run against a second process.
TEST_F(DbfTableTest, SharedOpenOfATableHeldExclusivelyIsASharingViolation) {
  auto other = testing::ChildProcess::hold("open_exclusively", {path_});
  ASSERT_TRUE(other.ok());
  answer_with(Value(false));
  EXPECT_EQ(DbfTable::open(path_), 0);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].gencode, kGenOpen);
  EXPECT_EQ(seen_[0].oscode, kOsSharingViolation);
  EXPECT_TRUE(seen_[0].candefault);
  EXPECT_EQ(process().areas.open_count(), 0u);
}

TEST_F(DbfTableTest, ExclusiveOpenOfATableOpenSharedIsASharingViolation) {
  auto other = testing::ChildProcess::hold("open_shared", {path_});
  ASSERT_TRUE(other.ok());
  answer_with(Value(false));
  EXPECT_EQ(DbfTable::open(path_, DbfTable::Share::kExclusive), 0);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].oscode, kOsSharingViolation);
  // Shared beside shared is fine.
  EXPECT_EQ(DbfTable::open(path_), 1);
}

TEST_F(DbfTableTest, FileAndRecordLocksRefuseEachOtherAcrossProcesses) {
  ASSERT_EQ(DbfTable::open(path_), 1);
  DbfTable* t = DbfTable::selected();
  ASSERT_TRUE(t->lock_file());
  ASSERT_TRUE(t->append_blank());
  ASSERT_TRUE(t->append_blank());
  t->unlock();
  {
    auto other = testing::ChildProcess::hold("lock_record_2", {path_});
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(t->lock_file());
    EXPECT_FALSE(t->lock_record(2));
    EXPECT_TRUE(t->lock_record(1));
    t->unlock();
  }
  {
    auto other = testing::ChildProcess::hold("lock_whole_file", {path_});
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(t->lock_record(1));
    EXPECT_FALSE(t->lock_file());
  }
  EXPECT_TRUE(t->lock_file());  // free again once the other process let go
}

// Another process's lock held for a moment, as an append holds it, is waited for: each of the
// locks is granted once the holder lets go within the lock patience.
TEST_F(DbfTableTest, ALockHeldForAMomentIsWaitedFor) {
  ASSERT_EQ(DbfTable::open(path_), 1);
  DbfTable* t = DbfTable::selected();
  ASSERT_TRUE(t->lock_file());
  ASSERT_TRUE(t->append_blank());
  t->unlock();
  const std::chrono::milliseconds moment(3);
  static_assert(kLockPatienceUs >= 10 * 3000, "the moment lies well within the patience");
  struct Case {
    const char* name;
    const char* holder;                  // the child body: what the other process takes
    std::function<bool(DbfTable&)> ask;  // what this one asks for meanwhile
  };
  const Case cases[] = {
      {"file lock against a file lock", "lock_whole_file",
       [](DbfTable& d) { return d.lock_file(); }},
      {"record lock against a file lock", "lock_whole_file",
       [](DbfTable& d) { return d.lock_record(1); }},
      {"file lock against a record lock", "lock_record_1",
       [](DbfTable& d) { return d.lock_file(); }},
      {"append against a file lock", "lock_whole_file",
       [](DbfTable& d) { return d.append_blank(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = testing::ChildProcess::hold(c.holder, {path_}, moment);
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(c.ask(*t));
    t->unlock();
    other.wait();
  }
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(t->count(), 2);
}

// A closed table's handle is kept for the next open of its path, and used only while the path
// still names the file it was opened on: a file made anew, replaced or removed meanwhile is
// what the next open sees; one moved away while another is made under its name, once the path
// is asked again.
TEST_F(DbfTableTest, AKeptHandleServesOnlyTheFileItsPathStillNames) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const fs::path& dir)> meanwhile;
    int64_t count;  // what the next open counts; -1: it fails with the OS code 2
  };
  auto other_table = [](const fs::path& dir, int records) {
    const std::string other = (dir / "other.dbf").string();
    EXPECT_TRUE(DbfTable::create(other, {{"KV_F1", 8}, {"KV_F2", 3}, {"kv_f3", 5}}));
    EXPECT_GT(DbfTable::open(other), 0);
    for (int i = 0; i < records; ++i) EXPECT_TRUE(DbfTable::selected()->append_blank());
    process().areas.close_all();
    return other;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&, const fs::path&) {}, 1},
      {"made anew in place",
       [](const std::string& p, const fs::path&) {
         EXPECT_TRUE(DbfTable::create(p, {{"KV_F1", 8}, {"KV_F2", 3}, {"kv_f3", 5}}));
       },
       0},
      {"replaced by another file",
       [&](const std::string& p, const fs::path& d) { fs::rename(other_table(d, 3), p); }, 3},
      {"removed", [](const std::string& p, const fs::path&) { fs::remove(p); }, -1},
      {"moved away, and another made under its name",
       [](const std::string& p, const fs::path& d) {
         fs::rename(p, d / "moved.dbf");
         EXPECT_TRUE(DbfTable::create(p, {{"KV_F1", 8}, {"KV_F2", 3}, {"kv_f3", 5}}));
         platform::sleep_us(DbfHandles::kPathCheckUs + 1000);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(DbfTable::create(path_, {{"KV_F1", 8}, {"KV_F2", 3}, {"kv_f3", 5}}));
    ASSERT_EQ(DbfTable::open(path_), 1);
    ASSERT_TRUE(DbfTable::selected()->append_blank());
    process().areas.close_all();  // the handle is kept
    c.meanwhile(path_, dir_);
    seen_.clear();
    answer_with(Value(false));
    const int area = DbfTable::open(path_);
    if (c.count < 0) {
      EXPECT_EQ(area, 0);
      ASSERT_EQ(seen_.size(), 1u);
      EXPECT_EQ(seen_[0].gencode, kGenOpen);
      EXPECT_EQ(seen_[0].oscode, platform::kOsFileNotFound);
    } else {
      ASSERT_EQ(area, 1);
      EXPECT_EQ(DbfTable::selected()->count(), c.count);
      EXPECT_TRUE(seen_.empty());
    }
    process().areas.close_all();
  }
}

// A child process inherits the parent's kept handles, whose locks would be the parent's own:
// it opens the file itself, so that its locks and the parent's refuse each other.
TEST_F(DbfTableTest, AChildProcessOpensTheFileItselfNotTheParentsKeptHandle) {
  KV_REQUIRE_FORK();
  ASSERT_EQ(DbfTable::open(path_), 1);
  process().areas.close_all();  // the handle is kept
  auto child = testing::ChildProcess::hold(
      [&] { return DbfTable::open(path_) > 0 && DbfTable::selected()->lock_file(); });
  ASSERT_TRUE(child.ok());
  ASSERT_EQ(DbfTable::open(path_), 1);
  EXPECT_FALSE(DbfTable::selected()->lock_file());
}

TEST_F(DbfTableTest, RefusedAppendLockAddsNoRecord) {
  auto other = testing::ChildProcess::hold("lock_whole_file", {path_});
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(DbfTable::open(path_), 1);
  DbfTable* t = DbfTable::selected();
  answer_with(Value(false));
  EXPECT_FALSE(t->append_blank());
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].gencode, kGenAppendLock);
  EXPECT_TRUE(seen_[0].candefault);
  EXPECT_EQ(t->count(), 0);
  EXPECT_EQ(testing::read_file(path_).size(), 130u);
}

TEST_F(DbfTableTest, AppendWithoutAFileLockLeavesTheNewRecordLocked) {
  ASSERT_EQ(DbfTable::open(path_), 1);
  DbfTable* t = DbfTable::selected();
  ASSERT_TRUE(t->append_blank());
  EXPECT_EQ(t->locked_record(), 1);
  t->replace(1, "A");
  auto other = testing::ChildProcess::hold("append_beside_a_locked_record", {path_});
  EXPECT_TRUE(other.ok());
  EXPECT_EQ(t->count(), 2);
}

// A close lets go of the lock the table still holds together with its share of the file, so
// that another process may at once open the table exclusively and lock it whole.
TEST_F(DbfTableTest, AClosedTableHoldsNoLockOfAnyKind) {
  struct Case {
    const char* name;
    std::function<bool(DbfTable&)> take;  // what the table holds as it closes
  };
  const Case cases[] = {
      {"nothing but its share", [](DbfTable&) { return true; }},
      {"a record lock", [](DbfTable& t) { return t.lock_record(1); }},
      {"the last record's lock", [](DbfTable& t) { return t.lock_record(t.count()); }},
      {"a file lock", [](DbfTable& t) { return t.lock_file(); }},
      {"the lock an append left on its record", [](DbfTable& t) { return t.append_blank(); }},
  };
  ASSERT_EQ(DbfTable::open(path_), 1);
  ASSERT_TRUE(DbfTable::selected()->lock_file());
  ASSERT_TRUE(DbfTable::selected()->append_blank());
  ASSERT_TRUE(DbfTable::selected()->append_blank());
  process().areas.close_all();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(DbfTable::open(path_), 1);  // on the handle kept by the close before
    ASSERT_TRUE(c.take(*DbfTable::selected()));
    process().areas.close_all();
    auto other = testing::ChildProcess::hold("take_everything", {path_});
    EXPECT_TRUE(other.ok());
  }
  EXPECT_TRUE(seen_.empty());
}

// The fields read at an open are taken again by the next open on the kept handle only while the
// header holds the same bytes: a table made anew in place with other fields is read anew.
TEST_F(DbfTableTest, ATableMadeAnewInPlaceIsOpenedWithItsNewFields) {
  struct Case {
    const char* name;
    std::vector<DbfField> fields;
  };
  const Case cases[] = {
      {"the same fields", {{"KV_F1", 8}, {"KV_F2", 3}, {"KV_F3", 5}}},
      {"another width", {{"KV_F1", 8}, {"KV_F2", 4}, {"KV_F3", 5}}},
      {"widths traded, the record as long", {{"KV_F1", 5}, {"KV_F2", 3}, {"KV_F3", 8}}},
      {"another name", {{"KV_F1", 8}, {"KV_G2", 3}, {"KV_F3", 5}}},
      {"a field less", {{"KV_F1", 8}, {"KV_F2", 3}}},
      {"a field more", {{"KV_F1", 8}, {"KV_F2", 3}, {"KV_F3", 5}, {"KV_F4", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(DbfTable::create(path_, {{"KV_F1", 8}, {"KV_F2", 3}, {"kv_f3", 5}}));
    ASSERT_EQ(DbfTable::open(path_), 1);
    process().areas.close_all();                     // the handle and the fields it read are kept
    ASSERT_TRUE(DbfTable::create(path_, c.fields));  // the same file, emptied and rewritten
    ASSERT_EQ(DbfTable::open(path_), 1);
    DbfTable* t = DbfTable::selected();
    ASSERT_EQ(t->fields().size(), c.fields.size());
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(t->fields()[i].name, c.fields[i].name);
      EXPECT_EQ(t->fields()[i].width, c.fields[i].width);
    }
    // A record written and read back through the fields: each text cut to its width.
    std::vector<std::string> texts;
    std::vector<FieldText> values;
    for (size_t i = 0; i < c.fields.size(); ++i) texts.push_back(std::string(10, 'a' + i));
    for (size_t i = 0; i < c.fields.size(); ++i) values.push_back({i + 1, texts[i]});
    ASSERT_TRUE(t->lock_file());
    ASSERT_TRUE(t->append(values));
    t->unlock();
    process().areas.close_all();
    ASSERT_EQ(DbfTable::open(path_), 1);
    t = DbfTable::selected();
    t->go(1);
    for (size_t i = 0; i < c.fields.size(); ++i)
      EXPECT_EQ(t->field(i + 1), texts[i].substr(0, c.fields[i].width));
    process().areas.close_all();
  }
  EXPECT_TRUE(seen_.empty());
}

// A header longer than the open's first read, and a first record that reaches past it, are read
// whole all the same.
TEST_F(DbfTableTest, LongHeadersAndWideFirstRecordsAreReadWhole) {
  struct Case {
    const char* name;
    size_t fields;
    int width;
  } cases[] = {
      {"header past the first read", 40, 10},        // 32 + 40 * 32 + 1 bytes of header
      {"first record past the first read", 5, 254},  // a small header, records of 1271 bytes
      {"the most fields", dbf::kMaxFields, 2},
  };
  for (const Case& c : cases) {
    const std::string path = (dir_ / "wide.dbf").string();
    std::vector<DbfField> fields;
    for (size_t i = 1; i <= c.fields; ++i)
      fields.push_back({std::string("F") += std::to_string(i), c.width});
    ASSERT_TRUE(DbfTable::create(path, fields)) << c.name;
    ASSERT_EQ(DbfTable::open(path), 1) << c.name;
    DbfTable* t = DbfTable::selected();
    ASSERT_TRUE(t->lock_file());
    for (const char* first : {"one", "two"}) {
      const std::string last(static_cast<size_t>(c.width), *first);
      const FieldText values[] = {{1, first}, {c.fields, last}};
      ASSERT_TRUE(t->append(values)) << c.name;
    }
    process().areas.close_all();

    ASSERT_EQ(DbfTable::open(path), 1) << c.name;
    t = DbfTable::selected();
    ASSERT_EQ(t->fields().size(), c.fields) << c.name;
    EXPECT_EQ(t->fields().back().name, std::string("F") += std::to_string(c.fields)) << c.name;
    EXPECT_EQ(t->recno(), 1) << c.name;  // the open's record, without a move
    EXPECT_EQ(rtrim(t->field(1)), std::string("one").substr(0, c.width)) << c.name;
    EXPECT_EQ(t->field(c.fields), std::string(static_cast<size_t>(c.width), 'o')) << c.name;
    t->go(2);
    EXPECT_EQ(t->field(c.fields), std::string(static_cast<size_t>(c.width), 't')) << c.name;
    process().areas.close_all();
  }
}

// A move within the count read earlier asks the file for nothing: the record is read when a
// field of it is first asked for, as the file holds it then. When the file no longer holds it
// (the table was made anew under the open handle), the count of the file as it is now decides,
// as it would have had the move asked first.
TEST_F(DbfTableTest, AMovedToRecordIsReadAsTheFileHoldsItWhenFirstAskedFor) {
  ASSERT_EQ(DbfTable::open(path_), 1);
  DbfTable* t = DbfTable::selected();
  ASSERT_TRUE(t->lock_file());
  const FieldText first[] = {{1, "FIRST"}};
  ASSERT_TRUE(t->append(first));
  ASSERT_TRUE(t->append_blank());
  t->unlock();
  ASSERT_EQ(t->known_count(), 2);

  t->go(1);
  {
    auto other = testing::ChildProcess::hold("rewrite_and_delete_record_1", {path_});
    ASSERT_TRUE(other.ok());
  }
  EXPECT_EQ(t->recno(), 1);
  EXPECT_EQ(t->field(1), "REWRITE ");
  EXPECT_TRUE(t->deleted());

  // Our own mark on a record not read yet shows without reading it.
  ASSERT_TRUE(t->lock_record(2));
  t->go(2);
  t->mark_deleted();
  EXPECT_TRUE(t->deleted());
  t->unlock();

  ASSERT_TRUE(DbfTable::create(path_, {{"KV_F1", 8}, {"KV_F2", 3}, {"kv_f3", 5}}));
  t->go(2);
  EXPECT_EQ(t->field(1), std::string(8, ' '));
  EXPECT_TRUE(t->is_open());
  EXPECT_TRUE(t->eof());
  EXPECT_EQ(t->recno(), 1);
  EXPECT_EQ(t->known_count(), 0);
  EXPECT_TRUE(errors_->errors().empty());
}

// Records appended by another process after the open are there to move to, and an append of
// ours goes after them: the count and the size the open saw do not hold it back.
TEST_F(DbfTableTest, RecordsAppendedElsewhereSinceTheOpenAreFoundAndAppendedAfter) {
  ASSERT_EQ(DbfTable::open(path_), 1);
  DbfTable* t = DbfTable::selected();
  ASSERT_EQ(t->known_count(), 0);
  {
    auto other = testing::ChildProcess::hold("append_two_others", {path_});
    ASSERT_TRUE(other.ok());
  }
  EXPECT_EQ(t->known_count(), 0);  // not asked yet
  t->go(2);
  EXPECT_FALSE(t->eof());
  EXPECT_EQ(t->field(1), "OTHER   ");
  ASSERT_TRUE(t->lock_file());
  const FieldText mine[] = {{1, "MINE"}};
  ASSERT_TRUE(t->append(mine));
  EXPECT_EQ(t->recno(), 3);
  ASSERT_TRUE(t->append(mine));  // the size this append learned vouches for the next one
  EXPECT_EQ(t->recno(), 4);
  process().areas.close_all();
  std::string b = testing::read_file(path_);
  ASSERT_EQ(b.size(), kHeader + 4 * kRecord + 1);
  EXPECT_EQ(b.substr(kHeader + kRecord, 6), " OTHER");
  EXPECT_EQ(b.substr(kHeader + 2 * kRecord, 5), " MINE");
  EXPECT_EQ(b.substr(kHeader + 3 * kRecord, 5), " MINE");
  EXPECT_EQ(static_cast<uint8_t>(b.back()), dbf::kEofByte);
}

}  // namespace
}  // namespace kv
