#include "platform/regular_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_codes.h"

namespace kv::platform {

namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::kDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

// The codes of files.h for what an open can fail with, as the other file calls give them.
int os_code(int err, const std::string& path) {
  return err == ENOENT ? posix::missing_code(path) : posix::os_code(err);
}

}  // namespace

Result<FileHandle, RegularRefusal> system_open_regular_file(const std::string& path,
                                                            RegularAccess access,
                                                            bool follow_links) {
  // Without blocking: a FIFO would otherwise wait for its other end, a read for ever and a
  // write until some process reads.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  flags |= access == RegularAccess::kAppend ? O_WRONLY | O_APPEND : O_RDONLY;
  if (!follow_links) flags |= O_NOFOLLOW;
  int fd;
  do fd = ::open(path.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP && !follow_links) return fail(RegularRefusal{FileKind::kLink, 0});
    if (err == EISDIR) return fail(RegularRefusal{FileKind::kDirectory, 0});
    // Opened for writing while nobody reads it (or a device gone).
    if (err == ENXIO) return fail(RegularRefusal{FileKind::kFifo, 0});
    return fail(RegularRefusal{FileKind::kRegular, os_code(err, path)});
  }
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(RegularRefusal{known ? kind_of(st.st_mode) : FileKind::kOther, 0});
  }
  // A regular file never blocks; later reads and writes behave as those of file_open's handle.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace kv::platform
