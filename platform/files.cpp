/*
 * Wraps the POSIX file calls behind plain handles and translates errno into the platform's own
 * error codes. The functions report failure by their result and put the code in os_error, which
 * successful calls generally leave untouched, so the result has to be tested first. Reads and
 * writes at an offset do not use the handle's file position; the others share it with file_seek.
 * Calls that a signal can interrupt are repeated.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kv::platform {

namespace {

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
    // Compiled only where the two values differ, since a repeated case label is an error.
    case EWOULDBLOCK:
#endif
      return kOsLockConflict;
    default:
      // Codes without a translation pass through as the plain errno value.
      return err;
  }
}

// Open-file-description locks belong to the handle, as the locks of the original platform do:
// two handles conflict even within one process, and closing one handle leaves the locks of
// another alone. Classic process locks are the fallback where they are missing.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
#else
constexpr int kSetLock = F_SETLK;
#endif

// Sets or releases a lock on a byte range without waiting. Offsets count from the start of the
// file, and by the rules of fcntl a length of 0 reaches to the end of the file, however far it
// grows.
bool set_lock(FileHandle h, int64_t offset, int64_t length, short type, int& os_error) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  // Open-file-description locks require a process id of 0.
  fl.l_pid = 0;
  if (fcntl(h, kSetLock, &fl) == 0) return true;
  // A lock held by another holder shows as EAGAIN or EACCES, depending on the system.
  os_error = (errno == EACCES || errno == EAGAIN) ? kOsLockConflict : os_code(errno);
  return false;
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
// ENOENT names no part: the file is missing, or the directory it lies in.
int missing_code(const std::string& path) {
  // For data/a.txt the directory data is examined: if it exists the file is what is missing,
  // otherwise the path is. A bare name, or one directly under the root, has no directory to
  // examine.
  size_t slash = path.find_last_of(kPathSeparator);
  if (slash == std::string::npos || slash == 0) return kOsFileNotFound;
  struct stat st {};
  std::string dir = path.substr(0, slash);
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kOsFileNotFound : kOsPathNotFound;
}
}  // namespace

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

FileHandle file_open(const std::string& path, bool write, int& os_error) {
  int fd;
  // O_CLOEXEC keeps the handle from leaking into programs started later; a signal during the open
  // merely causes another try.
  do fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) os_error = errno == ENOENT ? missing_code(path) : os_code(errno);
  return fd < 0 ? kNoFile : fd;
}

FileHandle file_create(const std::string& path, int& os_error) {
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) os_error = os_code(errno);
  return fd < 0 ? kNoFile : fd;
}

FileHandle file_create_new(const std::string& path, int& os_error) {
  int fd;
  // O_EXCL makes the existence check and the creation one step, so of two processes only one can
  // succeed.
  do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) os_error = errno == ENOENT ? missing_code(path) : os_code(errno);
  return fd < 0 ? kNoFile : fd;
}

void file_close(FileHandle h) {
  // A negative handle is ignored, so the result of a failed open can be passed here.
  if (h >= 0) ::close(h);
}

FileHandle file_create_holding(const std::string& path, const std::string& bytes, bool& existed,
                               int& os_error) {
  existed = false;
  // Written under a name of this process's own, then linked to `path`: the link appears with
  // the bytes in it, or fails because another process was first.
  const std::string temp = path + ".new" + std::to_string(::getpid());
  int fd;
  // O_TRUNC clears whatever an earlier run with the same process id may have left under this name.
  do fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    os_error = os_code(errno);
    return kNoFile;
  }
  int ignored = 0;
  bool ok = file_write(fd, bytes.data(), bytes.size(), os_error);
  int linked = ok ? ::link(temp.c_str(), path.c_str()) : -1;
  // Kept at once, as the unlink that follows may change errno. Removing the temporary name does
  // not harm the file: the handle and the new link still refer to it.
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (ok && linked != 0 && link_errno != EEXIST) {
    // A file system without hard links: create in place instead; an empty file may then
    // show for a moment before the bytes arrive.
    ::close(fd);
    do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      existed = errno == EEXIST;
      os_error = os_code(errno);
      return kNoFile;
    }
    ok = file_write(fd, bytes.data(), bytes.size(), ignored);
    linked = 0;
  }
  // existed is set only when the bytes were written and the link found the name taken. That is an
  // expected outcome rather than an error, hence the code 0.
  if (!ok || linked != 0) {
    existed = ok && link_errno == EEXIST;
    if (existed) os_error = 0;
    ::close(fd);
    return kNoFile;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
  // From here on each write through the handle goes to the end of the file, as with
  // file_open_append.
  return fd;
}

FileHandle file_open_append(const std::string& path, int& os_error) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) os_error = os_code(errno);
  return fd < 0 ? kNoFile : fd;
}

int64_t file_read(FileHandle h, void* buf, size_t size, int& os_error) {
  ssize_t n;
  // One read may deliver fewer bytes than asked for. 0 means the end of the file, -1 an error.
  do n = ::read(h, buf, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) os_error = os_code(errno);
  return n;
}

bool file_write(FileHandle h, const void* buf, size_t size, int& os_error) {
  const char* p = static_cast<const char*>(buf);
  // write may accept only a part, so the rest is offered again: if 4 of 10 bytes go out, the
  // pointer moves on by 4 and 6 remain.
  while (size > 0) {
    ssize_t n = ::write(h, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      os_error = os_code(errno);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Succeeds only when the whole range was read. After a failure the buffer may hold the first part
// of it.
bool file_read_at(FileHandle h, int64_t offset, void* buf, size_t size, int& os_error) {
  char* p = static_cast<char*>(buf);
  while (size > 0) {
    ssize_t n = ::pread(h, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      os_error = os_code(errno);
      return false;
    }
    // The file ended early. The code 0 tells this apart from a read error, which also returns
    // false.
    if (n == 0) {
      os_error = 0;
      return false;
    }
    p += n;
    offset += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int64_t file_read_some_at(FileHandle h, int64_t offset, void* buf, size_t size, int& os_error) {
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < size) {
    ssize_t n =
        ::pread(h, p + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      os_error = os_code(errno);
      return -1;
    }
    // The end of the file is no error here, and the shorter count is returned: 100 bytes asked for
    // at offset 80 of a 120-byte file give 40.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// Repeats partial writes until all bytes are out. After a failure, some of the range may already
// have been written.
bool file_write_at(FileHandle h, int64_t offset, const void* buf, size_t size, int& os_error) {
  const char* p = static_cast<const char*>(buf);
  while (size > 0) {
    ssize_t n = ::pwrite(h, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      os_error = os_code(errno);
      return false;
    }
    p += n;
    offset += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int64_t file_seek(FileHandle h, int64_t offset, Seek from, int& os_error) {
  int whence = from == Seek::kStart ? SEEK_SET : from == Seek::kCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(h, static_cast<off_t>(offset), whence);
  if (r < 0) os_error = os_code(errno);
  // The new position from the start of the file, or -1 on failure.
  return r;
}

int64_t file_size(FileHandle h, int& os_error) {
  struct stat st {};
  if (::fstat(h, &st) != 0) {
    os_error = os_code(errno);
    return -1;
  }
  return st.st_size;
}

bool file_sync(FileHandle h, Sync how, int& os_error) {
  int r;
  // fdatasync may leave out metadata that is not needed to read the data back, such as the
  // modification time; fsync writes that too.
  do r = how == Sync::kData ? ::fdatasync(h) : ::fsync(h);
  while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  os_error = os_code(errno);
  return false;
}

// Returns at once with kOsLockConflict when another holder is in the way, so a caller that wants
// to wait has to try again. An exclusive lock needs a handle opened for writing, a shared one a
// handle opened for reading.
bool file_lock(FileHandle h, int64_t offset, int64_t length, bool exclusive, int& os_error) {
  return set_lock(h, offset, length, exclusive ? F_WRLCK : F_RDLCK, os_error);
}

void file_unlock(FileHandle h, int64_t offset, int64_t length) {
  // Releasing reports nothing to the caller, so the error code is dropped.
  int ignored = 0;
  set_lock(h, offset, length, F_UNLCK, ignored);
}

}  // namespace kv::platform
