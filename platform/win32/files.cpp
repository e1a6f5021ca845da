// Files by handle on Win32. A FileHandle holds the HANDLE's value (32 significant bits, as Windows
// guarantees), so INVALID_HANDLE_VALUE is kNoFile. Every open shares reading, writing and deleting
// with other processes, as the POSIX opens do; the share byte's lock does what share modes did.
#include "platform/files.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/regular_files.h"
#include "platform/win32/text.h"

namespace kv::platform {

namespace {

HANDLE os_handle(FileHandle h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }
FileHandle file_handle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? kNoFile
                                   : static_cast<FileHandle>(reinterpret_cast<intptr_t>(h));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int last_error() {
  const DWORD e = GetLastError();
  if (e == ERROR_LOCK_VIOLATION) return kOsLockConflict;
  return static_cast<int>(e);
}

Result<FileHandle> open_file(const std::string& path, DWORD access, DWORD disposition) {
  HANDLE h = CreateFileW(win32::wide(path).c_str(), access, kShareAll, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure(last_error());
  return file_handle(h);
}

OVERLAPPED at_offset(int64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return o;
}

// One request moves at most this much, so every count fits a DWORD.
constexpr size_t kMaxRequest = 1u << 30;
DWORD request_size(size_t size) {
  return static_cast<DWORD>(size < kMaxRequest ? size : kMaxRequest);
}

// Reads at `offset` (or at the position when `offset` is negative); 0 at the end.
Result<int64_t> read_once(FileHandle h, int64_t offset, void* buf, size_t size) {
  DWORD n = 0;
  OVERLAPPED o = at_offset(offset < 0 ? 0 : offset);
  if (ReadFile(os_handle(h), buf, request_size(size), &n, offset < 0 ? nullptr : &o))
    return static_cast<int64_t>(n);
  // The end of a file, or of a pipe whose writers all closed it.
  if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE)
    return static_cast<int64_t>(0);
  return failure(last_error());
}

Result<void> write_all(FileHandle h, int64_t offset, const void* buf, size_t size) {
  const char* p = static_cast<const char*>(buf);
  while (size > 0) {
    DWORD n = 0;
    OVERLAPPED o = at_offset(offset < 0 ? 0 : offset);
    if (!WriteFile(os_handle(h), p, request_size(size), &n, offset < 0 ? nullptr : &o))
      return failure(last_error());
    p += n;
    size -= n;
    if (offset >= 0) offset += n;
  }
  return {};
}

bool win_exists(const std::string& path) {
  return GetFileAttributesW(win32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<FileHandle> win_open(const std::string& path, bool write) {
  return open_file(path, write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, OPEN_EXISTING);
}

Result<FileHandle> win_create(const std::string& path) {
  return open_file(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
}

Result<FileHandle> win_create_new(const std::string& path) {
  return open_file(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
}

void win_close(FileHandle h) {
  if (h != kNoFile) CloseHandle(os_handle(h));
}

Result<FileHandle> win_open_append(const std::string& path) {
  // A handle that may append but not write in place: Windows sends each of its writes to the
  // end of the file as it is at that moment.
  return open_file(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_EXISTING);
}

Result<FileHandle> win_create_holding(const std::string& path, const std::string& bytes) {
  // Written under a name of this process's own, then renamed to `path` without replacing: the
  // name appears with the bytes in it, or the rename fails because another process was first.
  const std::string temp = path + ".new" + std::to_string(GetCurrentProcessId());
  Result<FileHandle> fd = win_create(temp);
  if (!fd) return fd;
  const Result<void> written = write_all(*fd, -1, bytes.data(), bytes.size());
  win_close(*fd);
  if (!written) {
    DeleteFileW(win32::wide(temp).c_str());
    return failure(written.error().code);
  }
  if (!MoveFileExW(win32::wide(temp).c_str(), win32::wide(path).c_str(), 0)) {
    const DWORD e = GetLastError();
    DeleteFileW(win32::wide(temp).c_str());
    return failure(e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? kOsFileExists
                                                                       : static_cast<int>(e));
  }
  return win_open_append(path);
}

Result<int64_t> win_read(FileHandle h, void* buf, size_t size) {
  return read_once(h, -1, buf, size);
}

Result<void> win_write(FileHandle h, const void* buf, size_t size) {
  return write_all(h, -1, buf, size);
}

Result<void> win_read_at(FileHandle h, int64_t offset, void* buf, size_t size) {
  char* p = static_cast<char*>(buf);
  while (size > 0) {
    const Result<int64_t> n = read_once(h, offset, p, size);
    if (!n) return failure(n.error().code);
    if (*n == 0) return failure(kOsEndOfFile);
    p += *n;
    offset += *n;
    size -= static_cast<size_t>(*n);
  }
  return {};
}

Result<int64_t> win_read_some_at(FileHandle h, int64_t offset, void* buf, size_t size) {
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < size) {
    const Result<int64_t> n =
        read_once(h, offset + static_cast<int64_t>(done), p + done, size - done);
    if (!n) return n;
    if (*n == 0) break;
    done += static_cast<size_t>(*n);
  }
  return static_cast<int64_t>(done);
}

Result<void> win_write_at(FileHandle h, int64_t offset, const void* buf, size_t size) {
  return write_all(h, offset, buf, size);
}

Result<int64_t> win_size(FileHandle h) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(os_handle(h), &size)) return failure(last_error());
  return static_cast<int64_t>(size.QuadPart);
}

// The volume's serial number and the file's index name the file, as device and inode do.
Result<FileInfo> info_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION i{};
  if (!GetFileInformationByHandle(h, &i)) return failure(last_error());
  return FileInfo{
      i.dwVolumeSerialNumber, (static_cast<uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow,
      static_cast<int64_t>((static_cast<uint64_t>(i.nFileSizeHigh) << 32) | i.nFileSizeLow),
      i.nNumberOfLinks};
}

Result<FileInfo> win_info(const std::string& path) {
  // Opened for no access at all, which neither reads nor stands in any other opener's way.
  HANDLE h = CreateFileW(win32::wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure(last_error());
  Result<FileInfo> info = info_of_handle(h);
  CloseHandle(h);
  return info;
}

Result<FileInfo> win_info_of(FileHandle h) { return info_of_handle(os_handle(h)); }

Result<void> win_sync(FileHandle h, Sync) {
  // Windows flushes data and metadata alike.
  if (FlushFileBuffers(os_handle(h))) return {};
  return failure(last_error());
}

Result<void> win_lock(FileHandle h, int64_t offset, int64_t length, bool exclusive) {
  OVERLAPPED o = at_offset(offset);
  const uint64_t len = static_cast<uint64_t>(length);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(os_handle(h), flags, 0, static_cast<DWORD>(len & 0xFFFFFFFFu),
                 static_cast<DWORD>(len >> 32), &o))
    return {};
  return failure(last_error());
}

void win_unlock(FileHandle h, int64_t offset, int64_t length) {
  OVERLAPPED o = at_offset(offset);
  const uint64_t len = static_cast<uint64_t>(length);
  UnlockFileEx(os_handle(h), 0, static_cast<DWORD>(len & 0xFFFFFFFFu),
               static_cast<DWORD>(len >> 32), &o);
}

// Windows cannot ask about a lock without taking it: taken, and let go at once.
Result<bool> win_lock_free(FileHandle h, int64_t offset, int64_t length, bool exclusive) {
  Result<void> taken = win_lock(h, offset, length, exclusive);
  if (taken) {
    win_unlock(h, offset, length);
    return true;
  }
  if (taken.error().code == kOsLockConflict) return false;
  return failure(taken.error().code);
}

// Windows releases a lock only as it was taken: one range at a time.
void win_unlock_ranges(FileHandle h, std::span<const LockRange> ranges) {
  for (const LockRange& r : ranges) win_unlock(h, r.offset, r.length);
}

}  // namespace

std::string join_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // Windows takes "/" as a separator too, so a directory ending with one needs no other.
  if (path.empty() || (path.back() != kPathSeparator && path.back() != '/')) path += kPathSeparator;
  path += name;
  return path;
}

int64_t current_process_id() { return static_cast<int64_t>(GetCurrentProcessId()); }

const FileCalls& system_file_calls() {
  static const FileCalls calls{
      .exists = win_exists,
      .open = win_open,
      .create = win_create,
      .create_new = win_create_new,
      .create_holding = win_create_holding,
      .open_append = win_open_append,
      .close = win_close,
      .read = win_read,
      .write = win_write,
      .read_at = win_read_at,
      .write_at = win_write_at,
      .read_some_at = win_read_some_at,
      .size = win_size,
      .info = win_info,
      .info_of = win_info_of,
      .sync = win_sync,
      .lock = win_lock,
      .unlock = win_unlock,
      .unlock_ranges = win_unlock_ranges,
      .lock_free = win_lock_free,
      .open_regular = system_open_regular_file,
  };
  return calls;
}

}  // namespace kv::platform
