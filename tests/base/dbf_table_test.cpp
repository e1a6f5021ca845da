#include "base/dbf_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/dbf_format.h"
#include "support/other_process.h"
#include "support/test_support.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testing::RaisedError;

class DbfTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_process();
    errors_ = std::make_unique<testing::ErrorCatcher>();
    dir_ = fs::temp_directory_path() /
           ("dbf_test_" + std::to_string(getpid()) + "_" +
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

TEST_F(DbfTableTest, ForeignFileIsReportedAsCorrupt) {
  std::string bad = (dir_ / "bad.dbf").string();
  std::ofstream(bad, std::ios::binary) << "not a table";
  answer_with(Value());
  EXPECT_EQ(DbfTable::open(bad), 0);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].gencode, kGenCorruption);
  EXPECT_EQ(process().areas.open_count(), 0u);

  // A header that counts records the file does not hold.
  {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(4);
    f.put(5);
  }
  EXPECT_EQ(DbfTable::open(path_), 0);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[1].gencode, kGenCorruption);
  EXPECT_EQ(process().areas.open_count(), 0u);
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
  testing::OtherProcess other(
      [&] { return DbfTable::open(path_, DbfTable::Share::kExclusive) > 0; });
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
  testing::OtherProcess other([&] { return DbfTable::open(path_) > 0; });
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
    testing::OtherProcess other(
        [&] { return DbfTable::open(path_) > 0 && DbfTable::selected()->lock_record(2); });
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(t->lock_file());
    EXPECT_FALSE(t->lock_record(2));
    EXPECT_TRUE(t->lock_record(1));
    t->unlock();
  }
  {
    testing::OtherProcess other(
        [&] { return DbfTable::open(path_) > 0 && DbfTable::selected()->lock_file(); });
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(t->lock_record(1));
    EXPECT_FALSE(t->lock_file());
  }
  EXPECT_TRUE(t->lock_file());  // free again once the other process let go
}

TEST_F(DbfTableTest, RefusedAppendLockAddsNoRecord) {
  testing::OtherProcess other(
      [&] { return DbfTable::open(path_) > 0 && DbfTable::selected()->lock_file(); });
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
  testing::OtherProcess other([&] {
    if (DbfTable::open(path_) == 0) return false;
    DbfTable* o = DbfTable::selected();
    return o->count() == 1 && !o->lock_record(1) && o->append_blank() && o->count() == 2;
  });
  EXPECT_TRUE(other.ok());
  EXPECT_EQ(t->count(), 2);
}

}  // namespace
}  // namespace kv
