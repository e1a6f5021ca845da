// Files and byte-range locks: the thin layer the dBASE tables and the error log sit on.
// Failures come back as operating-system codes in the DOS numbering the error records use: on
// Windows the system's own codes as they are, elsewhere the system's codes mapped to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::platform {

// An open file; -1 when none. Handles are small positive numbers in practice.
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// OS codes reported by these calls. Codes without a DOS counterpart are passed on as the
// system reports them.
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

// Opens an existing file for reading, or for reading and writing. On failure returns kNoFile
// and sets `os_error`: kOsPathNotFound when the directory is missing, kOsFileNotFound when only
// the file is.
FileHandle file_open(const std::string& path, bool write, int& os_error);
// Creates the file empty (an existing one is cut to nothing) for reading and writing.
FileHandle file_create(const std::string& path, int& os_error);
// Creates the file only when none of that name exists (kOsFileExists otherwise).
FileHandle file_create_new(const std::string& path, int& os_error);
void file_close(FileHandle h);

// Makes the file at `path` holding `bytes` in one step: no other process ever sees it without
// them, and a file that exists already is left as it is (`existed` true, kNoFile returned).
// The handle returned writes at the end of the file, as file_open_append's does.
FileHandle file_create_holding(const std::string& path, const std::string& bytes, bool& existed,
                               int& os_error);
// Opens an existing file for appending: every write goes to the end of the file as it is at
// that moment, so that writers in several processes never overwrite one another.
FileHandle file_open_append(const std::string& path, int& os_error);

// Reads up to `size` bytes at the current position; the count read (0 at the end), or -1 with
// `os_error` set.
int64_t file_read(FileHandle h, void* buf, size_t size, int& os_error);
// Writes all `size` bytes at the current position; false with `os_error` set.
bool file_write(FileHandle h, const void* buf, size_t size, int& os_error);
// Reads or writes exactly `size` bytes at `offset`, leaving the position unspecified. A read
// past the end reports false with `os_error` 0.
bool file_read_at(FileHandle h, int64_t offset, void* buf, size_t size, int& os_error);
bool file_write_at(FileHandle h, int64_t offset, const void* buf, size_t size, int& os_error);
// Reads up to `size` bytes at `offset` in one request where the system allows; fewer only when
// the file ends first. The count read, or -1 with `os_error` set.
int64_t file_read_some_at(FileHandle h, int64_t offset, void* buf, size_t size, int& os_error);

enum class Seek { kStart, kCurrent, kEnd };
// Moves the position and returns it, or -1 with `os_error` set.
int64_t file_seek(FileHandle h, int64_t offset, Seek from, int& os_error);
int64_t file_size(FileHandle h, int& os_error);
// Written bytes reach the operating system as each write returns (this layer keeps no buffer),
// so other processes see them and a process that is killed loses none of them. A sync also
// waits until the device holds them, which only a crash of the machine needs: kData syncs the
// bytes and what is needed to read them back (the size), kFull every piece of metadata too.
enum class Sync { kData, kFull };
bool file_sync(FileHandle h, Sync how, int& os_error);

// Byte-range locks on [offset, offset + length). They never wait: a range that another holder
// has locked in a conflicting way gives false with `os_error` kOsLockConflict. A shared lock
// admits other shared locks; an exclusive one admits none. Locks belong to the open handle
// (not to the process), are released by file_unlock or by closing the handle, and ranges may
// lie beyond the end of the file. An unlock names a range exactly as it was locked, and a
// handle never locks a range that overlaps one it holds (Windows refuses both).
bool file_lock(FileHandle h, int64_t offset, int64_t length, bool exclusive, int& os_error);
void file_unlock(FileHandle h, int64_t offset, int64_t length);

}  // namespace kv::platform
