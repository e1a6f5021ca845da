// Files by handle on Win32. A FileHandle holds the HANDLE's value (32 significant bits, as Windows
// guarantees), so INVALID_HANDLE_VALUE is kNoFile. Every open shares reading, writing and deleting
// with other processes, as the POSIX opens do; the share byte's lock does what share modes did.
#include "platform/files.h"

#include <windows.h>

#include <cstdint>
#include <string>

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

FileHandle open_file(const std::string& path, DWORD access, DWORD disposition, int& os_error) {
  HANDLE h = CreateFileW(win32::wide(path).c_str(), access, kShareAll, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) os_error = last_error();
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

// Reads at `offset` (or at the position when `offset` is negative); -1 with `os_error` set.
int64_t read_once(FileHandle h, int64_t offset, void* buf, size_t size, int& os_error) {
  DWORD n = 0;
  OVERLAPPED o = at_offset(offset < 0 ? 0 : offset);
  if (ReadFile(os_handle(h), buf, request_size(size), &n, offset < 0 ? nullptr : &o)) return n;
  if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return 0;
  os_error = last_error();
  return -1;
}

bool write_all(FileHandle h, int64_t offset, const void* buf, size_t size, int& os_error) {
  const char* p = static_cast<const char*>(buf);
  while (size > 0) {
    DWORD n = 0;
    OVERLAPPED o = at_offset(offset < 0 ? 0 : offset);
    if (!WriteFile(os_handle(h), p, request_size(size), &n, offset < 0 ? nullptr : &o)) {
      os_error = last_error();
      return false;
    }
    p += n;
    size -= n;
    if (offset >= 0) offset += n;
  }
  return true;
}

}  // namespace

std::string join_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // Windows takes "/" as a separator too, so a directory ending with one needs no other.
  if (path.empty() || (path.back() != kPathSeparator && path.back() != '/')) path += kPathSeparator;
  path += name;
  return path;
}

bool file_exists(const std::string& path) {
  return GetFileAttributesW(win32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

FileHandle file_open(const std::string& path, bool write, int& os_error) {
  return open_file(path, write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, OPEN_EXISTING,
                   os_error);
}

FileHandle file_create(const std::string& path, int& os_error) {
  return open_file(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, os_error);
}

FileHandle file_create_new(const std::string& path, int& os_error) {
  return open_file(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, os_error);
}

void file_close(FileHandle h) {
  if (h != kNoFile) CloseHandle(os_handle(h));
}

FileHandle file_create_holding(const std::string& path, const std::string& bytes, bool& existed,
                               int& os_error) {
  existed = false;
  // Written under a name of this process's own, then renamed to `path` without replacing: the
  // name appears with the bytes in it, or the rename fails because another process was first.
  const std::string temp = path + ".new" + std::to_string(GetCurrentProcessId());
  FileHandle fd = file_create(temp, os_error);
  if (fd == kNoFile) return kNoFile;
  const bool ok = file_write(fd, bytes.data(), bytes.size(), os_error);
  file_close(fd);
  if (!ok) {
    DeleteFileW(win32::wide(temp).c_str());
    return kNoFile;
  }
  if (!MoveFileExW(win32::wide(temp).c_str(), win32::wide(path).c_str(), 0)) {
    const DWORD e = GetLastError();
    DeleteFileW(win32::wide(temp).c_str());
    existed = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS;
    os_error = existed ? 0 : static_cast<int>(e);
    return kNoFile;
  }
  return file_open_append(path, os_error);
}

FileHandle file_open_append(const std::string& path, int& os_error) {
  // A handle that may append but not write in place: Windows sends each of its writes to the
  // end of the file as it is at that moment.
  return open_file(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_EXISTING, os_error);
}

int64_t file_read(FileHandle h, void* buf, size_t size, int& os_error) {
  return read_once(h, -1, buf, size, os_error);
}

bool file_write(FileHandle h, const void* buf, size_t size, int& os_error) {
  return write_all(h, -1, buf, size, os_error);
}

bool file_read_at(FileHandle h, int64_t offset, void* buf, size_t size, int& os_error) {
  char* p = static_cast<char*>(buf);
  while (size > 0) {
    const int64_t n = read_once(h, offset, p, size, os_error);
    if (n < 0) return false;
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
    const int64_t n =
        read_once(h, offset + static_cast<int64_t>(done), p + done, size - done, os_error);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool file_write_at(FileHandle h, int64_t offset, const void* buf, size_t size, int& os_error) {
  return write_all(h, offset, buf, size, os_error);
}

int64_t file_seek(FileHandle h, int64_t offset, Seek from, int& os_error) {
  const DWORD how = from == Seek::kStart     ? FILE_BEGIN
                    : from == Seek::kCurrent ? FILE_CURRENT
                                             : FILE_END;
  LARGE_INTEGER distance{}, moved{};
  distance.QuadPart = offset;
  if (!SetFilePointerEx(os_handle(h), distance, &moved, how)) {
    os_error = last_error();
    return -1;
  }
  return moved.QuadPart;
}

int64_t file_size(FileHandle h, int& os_error) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(os_handle(h), &size)) {
    os_error = last_error();
    return -1;
  }
  return size.QuadPart;
}

bool file_sync(FileHandle h, Sync, int& os_error) {
  // Windows flushes data and metadata alike.
  if (FlushFileBuffers(os_handle(h))) return true;
  os_error = last_error();
  return false;
}

bool file_lock(FileHandle h, int64_t offset, int64_t length, bool exclusive, int& os_error) {
  OVERLAPPED o = at_offset(offset);
  const uint64_t len = static_cast<uint64_t>(length);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(os_handle(h), flags, 0, static_cast<DWORD>(len & 0xFFFFFFFFu),
                 static_cast<DWORD>(len >> 32), &o))
    return true;
  os_error = last_error();
  return false;
}

void file_unlock(FileHandle h, int64_t offset, int64_t length) {
  OVERLAPPED o = at_offset(offset);
  const uint64_t len = static_cast<uint64_t>(length);
  UnlockFileEx(os_handle(h), 0, static_cast<DWORD>(len & 0xFFFFFFFFu),
               static_cast<DWORD>(len >> 32), &o);
}

}  // namespace kv::platform
