#include "platform/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix_codes.h"
#include "platform/regular_files.h"

namespace kv::platform {

namespace posix {

int os_code(int err) {
  switch (err) {
    case ENOENT:
      return kOsFileNotFound;
    case ENOTDIR:
      return kOsPathNotFound;
    case EMFILE:
    case ENFILE:
      return kOsTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
      return kOsAccessDenied;
    case EEXIST:
      return kOsFileExists;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return kOsLockConflict;
    default:
      return err;
  }
}

// ENOENT names no part: the file is missing, or the directory it lies in.
int missing_code(const std::string& path) {
  size_t slash = path.find_last_of(kPathSeparator);
  if (slash == std::string::npos || slash == 0) return kOsFileNotFound;
  struct stat st {};
  std::string dir = path.substr(0, slash);
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kOsFileNotFound : kOsPathNotFound;
}

}  // namespace posix

namespace {

using posix::missing_code;
using posix::os_code;

// Open-file-description locks belong to the handle, as the locks of the original platform do:
// two handles conflict even within one process, and closing one handle leaves the locks of
// another alone. Classic process locks are the fallback where they are missing.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kGetLock = F_OFD_GETLK;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kGetLock = F_GETLK;
#endif

Result<void> set_lock(FileHandle h, int64_t offset, int64_t length, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  if (fcntl(h, kSetLock, &fl) == 0) return {};
  // A lock held by another holder shows as EAGAIN or EACCES, depending on the system.
  return failure((errno == EACCES || errno == EAGAIN) ? kOsLockConflict : os_code(errno));
}

}  // namespace

std::string join_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // A separator is added only when the directory does not end in one: both data and data/ with
  // a.txt give data/a.txt.
  if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
  path += name;
  return path;
}

namespace {
bool posix_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// open(2), again when a signal interrupts it; with `tell_missing` a missing file is told from a
// missing directory.
Result<FileHandle> open_path(const std::string& path, int flags, bool tell_missing) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  return failure(tell_missing && errno == ENOENT ? missing_code(path) : os_code(errno));
}

Result<FileHandle> posix_open(const std::string& path, bool write) {
  const int flags = write ? O_RDWR : O_RDONLY;
#ifdef O_NOATIME
  // Reads leave the access time alone: on a shared table, written all the time, every read
  // would otherwise write the file's metadata too. Only the file's owner may ask that.
  Result<FileHandle> fd = open_path(path, flags | O_NOATIME, true);
  if (fd || fd.error().code != os_code(EPERM)) return fd;
#endif
  return open_path(path, flags, true);
}

Result<FileHandle> posix_create(const std::string& path) {
  return open_path(path, O_RDWR | O_CREAT | O_TRUNC, false);
}

Result<FileHandle> posix_create_new(const std::string& path) {
  return open_path(path, O_RDWR | O_CREAT | O_EXCL, true);
}

void posix_close(FileHandle h) {
  if (h >= 0) ::close(h);
}

Result<void> posix_write(FileHandle h, const void* buf, size_t size) {
  const char* p = static_cast<const char*>(buf);
  while (size > 0) {
    ssize_t n = ::write(h, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(os_code(errno));
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Result<FileHandle> posix_create_holding(const std::string& path, const std::string& bytes) {
  // Written under a name of this process's own, then linked to `path`: the link appears with
  // the bytes in it, or fails because another process was first.
  const std::string temp = path + ".new" + std::to_string(::getpid());
  Result<FileHandle> made = open_path(temp, O_RDWR | O_CREAT | O_TRUNC, false);
  if (!made) return made;
  int fd = *made;
  Result<void> wrote = posix_write(fd, bytes.data(), bytes.size());
  int linked = wrote ? ::link(temp.c_str(), path.c_str()) : -1;
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (wrote && linked != 0 && link_errno != EEXIST) {
    // A file system without hard links: create in place instead; an empty file may then
    // show for a moment before the bytes arrive.
    ::close(fd);
    Result<FileHandle> in_place = open_path(path, O_RDWR | O_CREAT | O_EXCL, false);
    if (!in_place) return in_place;
    fd = *in_place;
    (void)posix_write(fd, bytes.data(), bytes.size());
    linked = 0;
  }
  if (!wrote || linked != 0) {
    ::close(fd);
    if (!wrote) return failure(wrote.error().code);
    return failure(kOsFileExists);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
  return fd;
}

Result<FileHandle> posix_open_append(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(os_code(errno));
  return fd;
}

Result<int64_t> posix_read(FileHandle h, void* buf, size_t size) {
  ssize_t n;
  do n = ::read(h, buf, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return failure(os_code(errno));
  return static_cast<int64_t>(n);
}

Result<void> posix_read_at(FileHandle h, int64_t offset, void* buf, size_t size) {
  char* p = static_cast<char*>(buf);
  while (size > 0) {
    ssize_t n = ::pread(h, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(os_code(errno));
    }
    if (n == 0) return failure(kOsEndOfFile);
    p += n;
    offset += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Result<int64_t> posix_read_some_at(FileHandle h, int64_t offset, void* buf, size_t size) {
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < size) {
    ssize_t n =
        ::pread(h, p + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(os_code(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

Result<void> posix_write_at(FileHandle h, int64_t offset, const void* buf, size_t size) {
  const char* p = static_cast<const char*>(buf);
  while (size > 0) {
    ssize_t n = ::pwrite(h, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(os_code(errno));
    }
    p += n;
    offset += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Result<int64_t> posix_size(FileHandle h) {
  struct stat st {};
  if (::fstat(h, &st) != 0) return failure(os_code(errno));
  return static_cast<int64_t>(st.st_size);
}

FileInfo info_from(const struct stat& st) {
  return FileInfo{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_nlink)};
}

Result<FileInfo> posix_info(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return failure(errno == ENOENT ? missing_code(path) : os_code(errno));
  return info_from(st);
}

Result<FileInfo> posix_info_of(FileHandle h) {
  struct stat st {};
  if (::fstat(h, &st) != 0) return failure(os_code(errno));
  return info_from(st);
}

Result<void> posix_sync(FileHandle h, Sync how) {
  int r;
  do r = how == Sync::kData ? ::fdatasync(h) : ::fsync(h);
  while (r != 0 && errno == EINTR);
  if (r == 0) return {};
  return failure(os_code(errno));
}

Result<void> posix_lock(FileHandle h, int64_t offset, int64_t length, bool exclusive) {
  return set_lock(h, offset, length, exclusive ? F_WRLCK : F_RDLCK);
}

void posix_unlock(FileHandle h, int64_t offset, int64_t length) {
  (void)set_lock(h, offset, length, F_UNLCK);
}

Result<bool> posix_lock_free(FileHandle h, int64_t offset, int64_t length, bool exclusive) {
  struct flock fl {};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  if (fcntl(h, kGetLock, &fl) != 0) return failure(os_code(errno));
  return fl.l_type == F_UNLCK;
}

void posix_unlock_ranges(FileHandle h, std::span<const LockRange> ranges) {
  if (ranges.empty()) return;
  const int64_t end = ranges.back().offset + ranges.back().length;
  (void)set_lock(h, ranges.front().offset, end - ranges.front().offset, F_UNLCK);
}

}  // namespace

namespace {
// Asked once, and again in a child after a fork: the number is asked at every open of a table.
int64_t g_process_id = 0;
void forget_process_id() { g_process_id = 0; }
}  // namespace

int64_t current_process_id() {
  if (g_process_id == 0) {
    static const bool registered = ::pthread_atfork(nullptr, nullptr, forget_process_id) == 0;
    // Without the fork hook the number is asked every time.
    if (!registered) return static_cast<int64_t>(::getpid());
    g_process_id = static_cast<int64_t>(::getpid());
  }
  return g_process_id;
}

const FileCalls& system_file_calls() {
  static const FileCalls calls{
      .exists = posix_exists,
      .open = posix_open,
      .create = posix_create,
      .create_new = posix_create_new,
      .create_holding = posix_create_holding,
      .open_append = posix_open_append,
      .close = posix_close,
      .read = posix_read,
      .write = posix_write,
      .read_at = posix_read_at,
      .write_at = posix_write_at,
      .read_some_at = posix_read_some_at,
      .size = posix_size,
      .info = posix_info,
      .info_of = posix_info_of,
      .sync = posix_sync,
      .lock = posix_lock,
      .unlock = posix_unlock,
      .unlock_ranges = posix_unlock_ranges,
      .lock_free = posix_lock_free,
      .open_regular = system_open_regular_file,
  };
  return calls;
}

}  // namespace kv::platform
