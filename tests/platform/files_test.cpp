#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/processes.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace platform;

// The path on a system whose separator is "/", and on Windows, whose separator is "\".
TEST(JoinPath, PutsOneSeparatorBetweenTheDirectoryAndTheName) {
  const struct {
    const char *directory, *name, *posix, *windows;
  } cases[] = {
      {"/srv/share", "KV1.DBF", "/srv/share/KV1.DBF", "/srv/share\\KV1.DBF"},
      {"/srv/share/", "KV1.DBF", "/srv/share/KV1.DBF", "/srv/share/KV1.DBF"},
      {"", "KV2.DBF", "/KV2.DBF", "\\KV2.DBF"},  // an empty directory is the root
      {"/", "KV2.DBF", "/KV2.DBF", "/KV2.DBF"},
      {"share", "KV1.DBF", "share/KV1.DBF", "share\\KV1.DBF"},
      // A backslash is part of a name on POSIX, a separator on Windows.
      {"C:\\share", "KV1.DBF", "C:\\share/KV1.DBF", "C:\\share\\KV1.DBF"},
      {"C:\\share\\", "KV1.DBF", "C:\\share\\/KV1.DBF", "C:\\share\\KV1.DBF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(join_path(c.directory, c.name), kPathSeparator == '/' ? c.posix : c.windows)
        << c.directory;
}

// Two handles conflict even within one process, and closing a third handle leaves their locks
// alone (a close drops every lock of the process under classic POSIX locks).
TEST(FileLock, LocksBelongToTheHandleAndNeverWait) {
  const fs::path file =
      fs::temp_directory_path() / ("lock_test_" + std::to_string(current_process_id()));
  std::ofstream(file, std::ios::binary) << "abc";
  const FileHandle a = file_open(file.string(), true).value_or(kNoFile);
  const FileHandle b = file_open(file.string(), true).value_or(kNoFile);
  ASSERT_NE(a, kNoFile);
  ASSERT_NE(b, kNoFile);
  auto conflict = [](const Result<void>& r) { return !r && r.error().code == kOsLockConflict; };

  // Far past the end of the file, as the shared open's lock is.
  EXPECT_TRUE(file_lock(a, 1000000, 1, true));
  EXPECT_TRUE(conflict(file_lock(b, 1000000, 1, false)));
  EXPECT_TRUE(file_lock(b, 1000001, 1, true));  // a range beside it is free
  const FileHandle c = file_open(file.string(), false).value_or(kNoFile);
  ASSERT_NE(c, kNoFile);
  file_close(c);
  EXPECT_TRUE(conflict(file_lock(b, 1000000, 1, false)));

  file_unlock(a, 1000000, 1);
  EXPECT_TRUE(file_lock(b, 1000000, 1, false));
  EXPECT_TRUE(file_lock(a, 1000000, 1, false));  // shared beside shared
  file_unlock(a, 1000000, 1);
  EXPECT_TRUE(conflict(file_lock(a, 1000000, 2, true)));
  file_close(b);  // closing releases every lock of the handle
  EXPECT_TRUE(file_lock(a, 1000000, 2, true));

  file_close(a);
  fs::remove(file);
}

// Asking whether a lock would be granted answers as the lock would, and takes nothing; releasing
// ranges together lets go of each.
TEST(FileLock, AskingTakesNothingAndRangesAreReleasedTogether) {
  const fs::path file =
      fs::temp_directory_path() / ("lock_ask_test_" + std::to_string(current_process_id()));
  std::ofstream(file, std::ios::binary) << "abc";
  const FileHandle a = file_open(file.string(), true).value_or(kNoFile);
  const FileHandle b = file_open(file.string(), true).value_or(kNoFile);
  ASSERT_NE(a, kNoFile);
  ASSERT_NE(b, kNoFile);
  auto free = [](FileHandle h, int64_t at, bool exclusive) {
    Result<bool> r = file_lock_free(h, at, 1, exclusive);
    EXPECT_TRUE(r);
    return r && *r;
  };
  struct Case {
    const char* name;
    bool held_exclusive;  // what a holds at 1000000 (nothing before the first case)
    bool shared_free;     // whether b may lock it shared
    bool exclusive_free;  // or exclusively
  };
  EXPECT_TRUE(free(b, 1000000, true));
  EXPECT_TRUE(free(b, 1000000, true));  // asking twice: the first took nothing
  const Case cases[] = {{"held shared", false, true, false},
                        {"held exclusively", true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(file_lock(a, 1000000, 1, c.held_exclusive));
    EXPECT_EQ(free(b, 1000000, false), c.shared_free);
    EXPECT_EQ(free(b, 1000000, true), c.exclusive_free);
    EXPECT_TRUE(free(b, 1000001, true));  // the byte beside it
    EXPECT_EQ(static_cast<bool>(file_lock(b, 1000000, 1, false)), c.shared_free);
    if (c.shared_free) file_unlock(b, 1000000, 1);
    file_unlock(a, 1000000, 1);
  }

  // Two ranges with a gap between them, released in one go.
  ASSERT_TRUE(file_lock(a, 1000000, 4, true));
  ASSERT_TRUE(file_lock(a, 1000010, 1, false));
  const LockRange held[] = {{1000000, 4}, {1000010, 1}};
  file_unlock_ranges(a, held);
  EXPECT_TRUE(file_lock(b, 1000000, 11, true));

  file_close(a);
  file_close(b);
  fs::remove(file);
}

}  // namespace
}  // namespace kv
