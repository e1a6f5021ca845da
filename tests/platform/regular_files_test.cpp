#include "platform/regular_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/os_error_text.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace platform;

class RegularFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/regular_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "table", std::ios::binary) << "bytes";
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "dir");
    fs::create_symlink(dir_ / "table", dir_ / "to_table");
    fs::create_symlink(dir_ / "fifo", dir_ / "to_fifo");
    fs::create_symlink("/dev/zero", dir_ / "to_zero");
    fs::create_symlink(dir_ / "nothing", dir_ / "to_nothing");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Nothing but a regular file opens, and nothing waits: a FIFO without a writer (read) or a
// reader (append) would block a plain open.
TEST_F(RegularFiles, OnlyARegularFileOpensAndNothingWaits) {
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
    FileKind kind = FileKind::kOther;
    int err = -1;
    const FileHandle h = open_regular_file((dir_ / c.name).string(), c.access, c.follow, kind, err);
    EXPECT_EQ(h != kNoFile, c.opens);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(err, c.os_error);
    file_close(h);
  }
}

// A FIFO that somebody reads lets a writer's open through; it is still no log.
TEST_F(RegularFiles, AFifoWithAReaderIsRefusedToo) {
  const int reader = ::open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  FileKind kind = FileKind::kRegular;
  int err = 0;
  EXPECT_EQ(open_regular_file((dir_ / "fifo").string(), RegularAccess::kAppend, false, kind, err),
            kNoFile);
  EXPECT_EQ(kind, FileKind::kFifo);
  ::close(reader);
}

TEST_F(RegularFiles, AnAppendWritesAtTheEndAndBlocksLikeAnyHandle) {
  FileKind kind = FileKind::kOther;
  int err = 0;
  const FileHandle h =
      open_regular_file((dir_ / "table").string(), RegularAccess::kAppend, false, kind, err);
  ASSERT_NE(h, kNoFile);
  EXPECT_EQ(::fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(file_write(h, "+more", 5).has_value());
  file_close(h);
  std::ifstream in(dir_ / "table", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bytes+more");
}

TEST(OsErrorText, GivesTheSystemsWordsForEachCode) {
  EXPECT_EQ(os_error_text(0), "");
  EXPECT_EQ(os_error_text(kOsFileNotFound), "No such file or directory");
  EXPECT_EQ(os_error_text(kOsPathNotFound), "No such file or directory");
  EXPECT_EQ(os_error_text(kOsAccessDenied), "Permission denied");
  EXPECT_EQ(os_error_text(kOsTooManyFiles), "Too many open files");
  EXPECT_EQ(os_error_text(kOsFileExists), "File exists");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory");  // passed on as the system gave it
}

}  // namespace
}  // namespace kv
