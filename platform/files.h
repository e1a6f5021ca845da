// Files and byte-range locks: the thin layer the dBASE tables and the error log sit on.
// Failures come back as results holding operating-system codes in the DOS numbering the error
// records use: on Windows the system's own codes as they are, elsewhere the system's codes
// mapped to them. Every call goes through a table of functions that a test may replace, to make
// a read, a write or a lock fail on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::platform {

// An open file; -1 when none. Handles are small positive numbers in practice.
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// OS codes reported by these calls. Codes without a DOS counterpart are passed on as the
// system reports them.
inline constexpr int kOsEndOfFile = 0;  // a read that the end of the file cut short
inline constexpr int kOsFileNotFound = 2;
inline constexpr int kOsPathNotFound = 3;
inline constexpr int kOsTooManyFiles = 4;
inline constexpr int kOsAccessDenied = 5;
// The sharing violation. A refused byte-range lock reports it on every system (Windows' own
// code for that is 33), since the lock on the share byte stands in for a share mode.
inline constexpr int kOsLockConflict = 32;
inline constexpr int kOsFileExists = 80;

// The platform's separator between a directory and a name.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif
// The directory and the name joined by the separator (one separator, even when the directory
// ends with one). An empty directory gives the name at the root.
std::string join_path(std::string_view directory, std::string_view name);

bool file_exists(const std::string& path);

// Opens an existing file for reading, or for reading and writing. Fails with kOsPathNotFound
// when the directory is missing, kOsFileNotFound when only the file is.
Result<FileHandle> file_open(const std::string& path, bool write);
// Creates the file empty (an existing one is cut to nothing) for reading and writing.
Result<FileHandle> file_create(const std::string& path);
// Creates the file only when none of that name exists (kOsFileExists otherwise).
Result<FileHandle> file_create_new(const std::string& path);
void file_close(FileHandle h);

// Makes the file at `path` holding `bytes` in one step: no other process ever sees it without
// them, and a file that exists already is left as it is (kOsFileExists). The handle returned
// writes at the end of the file, as file_open_append's does.
Result<FileHandle> file_create_holding(const std::string& path, const std::string& bytes);
// Opens an existing file for appending: every write goes to the end of the file as it is at
// that moment, so that writers in several processes never overwrite one another.
Result<FileHandle> file_open_append(const std::string& path);

// Reads up to `size` bytes at the current position; the count read (0 at the end).
Result<int64_t> file_read(FileHandle h, void* buf, size_t size);
// Writes all `size` bytes at the current position.
Result<void> file_write(FileHandle h, const void* buf, size_t size);
// Reads or writes exactly `size` bytes at `offset`, leaving the position unspecified. A read
// that the end of the file cuts short fails with kOsEndOfFile.
Result<void> file_read_at(FileHandle h, int64_t offset, void* buf, size_t size);
Result<void> file_write_at(FileHandle h, int64_t offset, const void* buf, size_t size);
// Reads up to `size` bytes at `offset` in one request where the system allows; fewer only when
// the file ends first. The count read.
Result<int64_t> file_read_some_at(FileHandle h, int64_t offset, void* buf, size_t size);

Result<int64_t> file_size(FileHandle h);
// What tells one file from another on the machine, its size, and how many names it has in its
// directories (0 once it was removed, or another file was moved over its name): of the file a
// path names at this moment, and of an open file.
struct FileInfo {
  uint64_t volume = 0;
  uint64_t id = 0;
  int64_t size = 0;
  uint64_t links = 1;
  bool same_file(const FileInfo& other) const { return volume == other.volume && id == other.id; }
};
Result<FileInfo> file_info(const std::string& path);
Result<FileInfo> file_info(FileHandle h);
// Written bytes reach the operating system as each write returns (this layer keeps no buffer),
// so other processes see them and a process that is killed loses none of them. A sync also
// waits until the device holds them, which only a crash of the machine needs: kData syncs the
// bytes and what is needed to read them back (the size), kFull every piece of metadata too.
enum class Sync { kData, kFull };
Result<void> file_sync(FileHandle h, Sync how);

// Byte-range locks on [offset, offset + length). They never wait: a range that another holder
// has locked in a conflicting way fails with kOsLockConflict. A shared lock admits other shared
// locks; an exclusive one admits none. Locks belong to the open handle (not to the process), are
// released by file_unlock or by closing the handle, and ranges may lie beyond the end of the
// file. An unlock names a range exactly as it was locked, and a handle never locks a range that
// overlaps one it holds (Windows refuses both).
Result<void> file_lock(FileHandle h, int64_t offset, int64_t length, bool exclusive);
void file_unlock(FileHandle h, int64_t offset, int64_t length);
// Whether file_lock of the range would be granted at this moment, asked without taking it: the
// answer may be out of date the moment after.
Result<bool> file_lock_free(FileHandle h, int64_t offset, int64_t length, bool exclusive);
// Releases several ranges the handle holds, each named as it was locked, in ascending order.
// Where the system releases locks by range (POSIX), one call releases everything from the first
// to the end of the last: the handle must hold nothing between them that it means to keep.
struct LockRange {
  int64_t offset;
  int64_t length;
};
void file_unlock_ranges(FileHandle h, std::span<const LockRange> ranges);

// Whether a file's name is free at once when the file is removed while a handle still holds it
// open (POSIX), or stays taken, the file listed and its name refused to a new file, until the
// last handle closes (Windows). Where it stays taken, a handle kept open for later use would
// stand in the way of any process that removes or replaces the file.
#ifdef _WIN32
inline constexpr bool kRemovedFilesFreeTheirNames = false;
#else
inline constexpr bool kRemovedFilesFreeTheirNames = true;
#endif

// This process's number. A child process made by fork inherits the handles of its parent, which
// share their locks with the parent's: a handle kept for later use is for its own process only.
int64_t current_process_id();

// What was found at a path that is no regular file, how a regular file is opened, and why one
// was not: the terms of open_regular_file (platform/regular_files.h).
enum class FileKind { kRegular, kDirectory, kFifo, kDevice, kSocket, kLink, kOther };
enum class RegularAccess {
  kRead,    // reading from the start
  kAppend,  // writing at the end, as file_open_append's handle does
  kCreate,  // writing from the start of a file made anew: a missing one is made, a regular one
            // emptied (nothing else is)
};
// Something else is at the path (`kind`; `code` 0), or nothing could be opened (`code`, the
// system's: the path is missing, access is denied; `kind` kRegular).
struct RegularRefusal {
  FileKind kind = FileKind::kRegular;
  int code = 0;
};

// The table every call above goes through. Each platform fills it with its own functions
// (system_file_calls); a test swaps in functions that fail on demand and call the system's
// otherwise. Each entry has the contract of the call of its name.
struct FileCalls {
  bool (*exists)(const std::string& path);
  Result<FileHandle> (*open)(const std::string& path, bool write);
  Result<FileHandle> (*create)(const std::string& path);
  Result<FileHandle> (*create_new)(const std::string& path);
  Result<FileHandle> (*create_holding)(const std::string& path, const std::string& bytes);
  Result<FileHandle> (*open_append)(const std::string& path);
  void (*close)(FileHandle h);
  Result<int64_t> (*read)(FileHandle h, void* buf, size_t size);
  Result<void> (*write)(FileHandle h, const void* buf, size_t size);
  Result<void> (*read_at)(FileHandle h, int64_t offset, void* buf, size_t size);
  Result<void> (*write_at)(FileHandle h, int64_t offset, const void* buf, size_t size);
  Result<int64_t> (*read_some_at)(FileHandle h, int64_t offset, void* buf, size_t size);
  Result<int64_t> (*size)(FileHandle h);
  Result<FileInfo> (*info)(const std::string& path);
  Result<FileInfo> (*info_of)(FileHandle h);
  Result<void> (*sync)(FileHandle h, Sync how);
  Result<void> (*lock)(FileHandle h, int64_t offset, int64_t length, bool exclusive);
  void (*unlock)(FileHandle h, int64_t offset, int64_t length);
  void (*unlock_ranges)(FileHandle h, std::span<const LockRange> ranges);
  Result<bool> (*lock_free)(FileHandle h, int64_t offset, int64_t length, bool exclusive);
  Result<FileHandle, RegularRefusal> (*open_regular)(const std::string& path, RegularAccess access,
                                                     bool follow_links);
};

// The operating system's own calls.
const FileCalls& system_file_calls();
// Puts `calls` in place of the table in use and returns the one it replaces.
FileCalls swap_file_calls(const FileCalls& calls);

}  // namespace kv::platform
