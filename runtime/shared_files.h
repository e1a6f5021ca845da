// The shared files of visibility level 2: one open at a time (KV_SYSMEM fields 40 and 41), found
// in the shared directory (field 29), written by appends that other processes see whole or not
// at all, and the registration of servers in the shared server file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/dbf_table.h"
#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// The open shared file's table, or null when none is open (or its file failed and was closed).
DbfTable* shared_table();

// The path of a shared file: the directory and the name joined by the platform's separator. An
// empty directory gives the root, as a directory of "" would.
std::string shared_path(std::string_view directory, std::string_view name);

// Why a record was not appended to the open shared file, or what its commit met.
struct SharedAppendError {
  enum class Kind {
    kNoFile,       // no shared file is open: nothing to report
    kLockRefused,  // another holder kept the file lock: "Lock Process Failed"
    kFailed,       // the table met `errors`
  };
  Kind kind = Kind::kNoFile;
  // An unknown field name or what stopped the append, else each failed flush after it.
  std::vector<TableError> errors;
  int64_t record = 0;  // the record appended before a flush failed, else 0
};
using SharedAppend = platform::Result<int64_t, SharedAppendError>;

// Appends one record to the open shared file under a lock of the whole file: the fields given by
// name are set (cut or blank padded to the file's widths), the whole record is written before the
// header counts it, all open tables are flushed (and synced, see shared_sync) and the lock
// released, on every path. Returns the new record's number; the table stays on the new record.
// Raises nothing: an unknown field name appends nothing and is an error (gencode 14).
// With `kWithClose` the lock of a record appended in full is left for the close of the shared
// file that the caller makes next, with nothing between: the close releases it with the table's
// own lock in one go. A failure releases it at once all the same.
enum class AppendRelease { kAtOnce, kWithClose };
using SharedFields = std::initializer_list<std::pair<std::string_view, std::string_view>>;
SharedAppend try_append_shared_record(SharedFields fields,
                                      AppendRelease release = AppendRelease::kAtOnce);
// The edge of the append: a refused lock writes "Lock Process Failed" to the console, each error
// is raised once. Returns the new record's number, 0 when nothing was appended.
int64_t report_shared_append(const SharedAppend& appended);
// Both: the new record's number, 0 when nothing was appended.
int64_t append_shared_record(SharedFields fields, AppendRelease release = AppendRelease::kAtOnce);

// Whether appends to shared files also sync to the device before the lock is released. Read
// from the environment variable KV_SHARED_SYNC at each call ("1", "on", "yes" or "true", any
// case: sync; anything else or unset: no sync); the default is in the README.
bool shared_sync();

// Registers a server in "KV1.DBF" (KV_NEWSERVER at level 2): open, lock, append the three
// texts, flush, release, close; a refused lock writes "Lock Process Failed".
void register_shared_server(const Value& name, const Value& type, const Value& eigenvalue);

}  // namespace kv
