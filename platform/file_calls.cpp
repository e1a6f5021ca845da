/*
 * Forwards each file operation to the function pointer of its kind in one process-wide table. The
 * table is looked up on every call, so a swap takes effect from the next call on, and a handle
 * opened through one table may be read or closed through another. Nothing here locks the table: a
 * swap belongs where no other thread is making file calls.
 */
#include "platform/files.h"
#include "platform/regular_files.h"

// The calls of files.h, each through the table in use; the table starts as the system's.
namespace kv::platform {

namespace {
FileCalls& in_use() {
  // A copy, so that a swap leaves the system's own table intact for replacement functions to call.
  static FileCalls calls = system_file_calls();
  return calls;
}
}  // namespace

// Passing the returned table to a second call restores the earlier state.
FileCalls swap_file_calls(const FileCalls& calls) {
  FileCalls before = in_use();
  // Replaces all entries together; the wrappers call them without a null check, so a test starts
  // from a full table and changes single entries.
  in_use() = calls;
  return before;
}

bool file_exists(const std::string& path) { return in_use().exists(path); }
Result<FileHandle> file_open(const std::string& path, bool write) {
  return in_use().open(path, write);
}
Result<FileHandle> file_create(const std::string& path) { return in_use().create(path); }
Result<FileHandle> file_create_new(const std::string& path) { return in_use().create_new(path); }
void file_close(FileHandle h) { in_use().close(h); }
Result<FileHandle> file_create_holding(const std::string& path, const std::string& bytes) {
  return in_use().create_holding(path, bytes);
}
Result<FileHandle> file_open_append(const std::string& path) { return in_use().open_append(path); }
Result<int64_t> file_read(FileHandle h, void* buf, size_t size) {
  return in_use().read(h, buf, size);
}
Result<void> file_write(FileHandle h, const void* buf, size_t size) {
  return in_use().write(h, buf, size);
}
Result<void> file_read_at(FileHandle h, int64_t offset, void* buf, size_t size) {
  return in_use().read_at(h, offset, buf, size);
}
Result<void> file_write_at(FileHandle h, int64_t offset, const void* buf, size_t size) {
  return in_use().write_at(h, offset, buf, size);
}
Result<int64_t> file_read_some_at(FileHandle h, int64_t offset, void* buf, size_t size) {
  return in_use().read_some_at(h, offset, buf, size);
}
Result<int64_t> file_size(FileHandle h) { return in_use().size(h); }
Result<FileInfo> file_info(const std::string& path) { return in_use().info(path); }
// The overloads need separate entries: info takes a path, info_of an open handle.
Result<FileInfo> file_info(FileHandle h) { return in_use().info_of(h); }
Result<void> file_sync(FileHandle h, Sync how) { return in_use().sync(h, how); }
Result<void> file_lock(FileHandle h, int64_t offset, int64_t length, bool exclusive) {
  return in_use().lock(h, offset, length, exclusive);
}
void file_unlock(FileHandle h, int64_t offset, int64_t length) {
  in_use().unlock(h, offset, length);
}
void file_unlock_ranges(FileHandle h, std::span<const LockRange> ranges) {
  in_use().unlock_ranges(h, ranges);
}
Result<bool> file_lock_free(FileHandle h, int64_t offset, int64_t length, bool exclusive) {
  return in_use().lock_free(h, offset, length, exclusive);
}
// Unlike the other calls, a failure carries a RegularRefusal, which tells a wrong kind of file
// from a system error.
Result<FileHandle, RegularRefusal> open_regular_file(const std::string& path, RegularAccess access,
                                                     bool follow_links) {
  return in_use().open_regular(path, access, follow_links);
}

}  // namespace kv::platform
