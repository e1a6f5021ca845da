#include "platform/file_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/test_support.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using platform::FileWatch;

class FileWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::make_temp_dir("file_watch_test_");
    file_ = dir_ / "KV2.DBF";
    std::ofstream(file_) << "table";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  fs::path file_;
};

// Long enough never to run out on a loaded machine; a wait that sees its change returns at once.
constexpr int64_t kAWhile = 10000;
// For the cases that must not see a change.
constexpr int64_t kAMoment = 30;

TEST_F(FileWatchTest, SeesEveryKindOfChangeOfItsFileAndOnlyOfIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& file)> act;
    bool change;
  };
  const Case cases[] = {
      {"bytes appended",
       [](const fs::path&, const fs::path& f) { std::ofstream(f, std::ios::app) << "more"; }, true},
      {"bytes written in place",
       [](const fs::path&, const fs::path& f) {
         std::fstream(f, std::ios::in | std::ios::out | std::ios::binary) << "T";
       },
       true},
      {"replaced by another file",
       [](const fs::path& d, const fs::path& f) {
         std::ofstream(d / "new") << "anew";
         fs::rename(d / "new", f);
       },
       true},
      {"removed", [](const fs::path&, const fs::path& f) { fs::remove(f); }, true},
      {"another file of the directory written",
       [](const fs::path& d, const fs::path&) { std::ofstream(d / "KV1.DBF") << "other"; }, false},
      {"read only",
       [](const fs::path&, const fs::path& f) {
         std::string s;
         std::ifstream(f) >> s;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file_) << "table";
    FileWatch watch(file_.string());
    EXPECT_FALSE(watch.changed());
    c.act(dir_, file_);
    EXPECT_EQ(watch.wait(c.change ? kAWhile : kAMoment), c.change);
    // The change is taken: nothing further is pending.
    EXPECT_FALSE(watch.changed());
  }
}

// A change made before the wait began is not lost: the wait answers at once.
TEST_F(FileWatchTest, AChangeBeforeTheWaitIsKeptForIt) {
  FileWatch watch(file_.string());
  std::ofstream(file_, std::ios::app) << "more";
  EXPECT_TRUE(watch.wait(kAWhile));
  EXPECT_FALSE(watch.wait(0));
}

// The watch is told of one write and made again as the change is taken: a change after that is
// seen as well, and many writes before it are one change.
TEST_F(FileWatchTest, EveryChangeAfterOneTakenIsSeenToo) {
  FileWatch watch(file_.string());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i <= round; ++i) std::ofstream(file_, std::ios::app) << "more";
    EXPECT_TRUE(watch.wait(kAWhile));
    EXPECT_FALSE(watch.changed());
  }
  // Replaced: the file now under the name is the one watched.
  std::ofstream(dir_ / "new") << "anew";
  fs::rename(dir_ / "new", file_);
  EXPECT_TRUE(watch.wait(kAWhile));
  EXPECT_FALSE(watch.changed());
  std::ofstream(file_, std::ios::app) << "more";
  EXPECT_TRUE(watch.wait(kAWhile));
}

// A file made after the watch began, in a directory made after it too.
TEST_F(FileWatchTest, AFileAndADirectoryThatComeLaterAreSeen) {
  const fs::path later = dir_ / "later";
  FileWatch watch((later / "KV2.DBF").string());
  EXPECT_FALSE(watch.wait(kAMoment));
  fs::create_directory(later);
  EXPECT_TRUE(watch.wait(kAWhile));  // the directory came: it is watched from now on
  std::ofstream(later / "KV2.DBF") << "table";
  EXPECT_TRUE(watch.wait(kAWhile));
  fs::remove_all(later);
  EXPECT_TRUE(watch.wait(kAWhile));
}

}  // namespace
}  // namespace kv
