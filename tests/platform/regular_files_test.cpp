/*
 * Checks that open_regular_file hands out a handle for regular files only, and that a refusal
 * tells why: by the kind of file found, or by the system's error code. The fixture lays out one
 * directory with a file, a FIFO, a directory and symbolic links to several targets, and the tests
 * open these by name for reading or appending. A last test, which needs no fixture, covers the
 * words given for error codes.
 */
#include "platform/regular_files.h"

#include <gtest/gtest.h>
#if KV_TESTS_POSIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/os_error_text.h"
#include "support/child_process.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace platform;

// Outside POSIX builds SetUp makes nothing and dir_ stays empty, so each test starts with
// KV_REQUIRE_POSIX and keeps its body under the same condition.
class RegularFiles : public ::testing::Test {
 protected:
  void SetUp() override {
#if KV_TESTS_POSIX
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/regular_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "table", std::ios::binary) << "bytes";
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "dir");
    fs::create_symlink(dir_ / "table", dir_ / "to_table");
    fs::create_symlink(dir_ / "fifo", dir_ / "to_fifo");
    fs::create_symlink("/dev/zero", dir_ / "to_zero");
    // A dangling link: its target is never created.
    fs::create_symlink(dir_ / "nothing", dir_ / "to_nothing");
#endif
  }
  void TearDown() override {
    // An empty dir_ means that no directory was made, so there is nothing to remove. remove_all
    // deletes links themselves and does not follow them, so /dev/zero is left alone.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

// Nothing but a regular file opens, and nothing waits: a FIFO without a writer (read) or a
// reader (append) would block a plain open.
TEST_F(RegularFiles, OnlyARegularFileOpensAndNothingWaits) {
  KV_REQUIRE_POSIX();
#if KV_TESTS_POSIX
  // With follow false a link is refused as kLink whatever it points to, so "to_nothing" gives
  // kLink with code 0; with follow true the target is looked up and the same name gives
  // kOsFileNotFound. A missing directory on the way, as in "none/table", gives kOsPathNotFound
  // instead.
  const struct {
    const char* name;
    RegularAccess access;
    bool follow;
    bool opens;
    FileKind kind;
    int os_error;
  } cases[] = {
      {"table", RegularAccess::kRead, false, true, FileKind::kRegular, 0},
      {"table", RegularAccess::kAppend, false, true, FileKind::kRegular, 0},
      {"to_table", RegularAccess::kRead, true, true, FileKind::kRegular, 0},
      {"to_table", RegularAccess::kAppend, false, false, FileKind::kLink, 0},
      {"fifo", RegularAccess::kRead, true, false, FileKind::kFifo, 0},
      {"fifo", RegularAccess::kAppend, true, false, FileKind::kFifo, 0},
      {"to_fifo", RegularAccess::kRead, true, false, FileKind::kFifo, 0},
      {"to_fifo", RegularAccess::kAppend, false, false, FileKind::kLink, 0},
      {"to_zero", RegularAccess::kRead, true, false, FileKind::kDevice, 0},
      {"dir", RegularAccess::kRead, true, false, FileKind::kDirectory, 0},
      {"dir", RegularAccess::kAppend, false, false, FileKind::kDirectory, 0},
      {"to_nothing", RegularAccess::kAppend, false, false, FileKind::kLink, 0},
      {"to_nothing", RegularAccess::kRead, true, false, FileKind::kRegular, kOsFileNotFound},
      {"none", RegularAccess::kRead, true, false, FileKind::kRegular, kOsFileNotFound},
      {"none/table", RegularAccess::kAppend, false, false, FileKind::kRegular, kOsPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.access == RegularAccess::kRead ? " read" : " append"));
    const Result<FileHandle, RegularRefusal> h =
        open_regular_file((dir_ / c.name).string(), c.access, c.follow);
    EXPECT_EQ(h.has_value(), c.opens);
    // An error from the system is expected to leave the kind at kRegular, so a case with a code
    // differs from a refusal by kind, where the code is 0.
    EXPECT_EQ(h ? FileKind::kRegular : h.error().kind, c.kind);
    EXPECT_EQ(h ? 0 : h.error().code, c.os_error);
    if (h) file_close(*h);
  }
#endif
}

// A FIFO that somebody reads lets a writer's open through; it is still no log.
TEST_F(RegularFiles, AFifoWithAReaderIsRefusedToo) {
  KV_REQUIRE_POSIX();
#if KV_TESTS_POSIX
  // O_NONBLOCK lets this read end open although no writer exists. While it is held, an open for
  // writing would succeed, so the refusal has to come from the file's kind and not from a failed
  // open.
  const int reader = ::open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const Result<FileHandle, RegularRefusal> h =
      open_regular_file((dir_ / "fifo").string(), RegularAccess::kAppend, false);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().kind, FileKind::kFifo);
  ::close(reader);
#endif
}

TEST_F(RegularFiles, AnAppendWritesAtTheEndAndBlocksLikeAnyHandle) {
  KV_REQUIRE_POSIX();
#if KV_TESTS_POSIX
  const Result<FileHandle, RegularRefusal> opened =
      open_regular_file((dir_ / "table").string(), RegularAccess::kAppend, false);
  ASSERT_TRUE(opened.has_value());
  const FileHandle h = *opened;
  // Opening without waiting must not leave O_NONBLOCK on the handle that the caller gets.
  EXPECT_EQ(::fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(file_write(h, "+more", 5).has_value());
  file_close(h);
  std::ifstream in(dir_ / "table", std::ios::binary);
  // The five bytes from SetUp are still in front of the five written: the open neither truncated
  // the file nor wrote from its start.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bytes+more");
#endif
}

// The words where the separator is "/" (the C library's), and on Windows (the system's, as
// Wine words them; Windows itself says them in longer sentences).
TEST(OsErrorText, GivesTheSystemsWordsForEachCode) {
  // The POSIX column has the same words for a missing file and a missing path, so there the text
  // alone can't tell the two codes apart.
  const struct {
    int code;
    const char *posix, *windows;
  } cases[] = {
      {0, "", ""},
      {kOsFileNotFound, "No such file or directory", "File not found"},
      {kOsPathNotFound, "No such file or directory", "Path not found"},
      {kOsAccessDenied, "Permission denied", "Access denied"},
      {kOsTooManyFiles, "Too many open files", "Too many open files"},
      {kOsFileExists, "File exists", "File exists"},
      {21, "Is a directory", "Not ready"},  // passed on as the system gave it: EISDIR, or 21
  };
  for (const auto& c : cases)
    EXPECT_EQ(os_error_text(c.code), kPathSeparator == '/' ? c.posix : c.windows) << c.code;
}

}  // namespace
}  // namespace kv
