// The shared files of visibility level 2: one open at a time (KV_SYSMEM fields 40 and 41), found
// in the shared directory (field 29), written by appends that other processes see whole or not
// at all, and the registration of servers in the shared server file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/value.h"
#include "kv/operations.h"

namespace kv {

class DbfTable;

// Opens the shared file `name` in the shared directory, shared, in the first free work area,
// and selects it. While a shared file is open it only selects that one: the name is ignored.
// A missing directory or file is a run-time error with the system's code; a sharing violation
// takes the quiet recovery of the error path (the file then stays closed).
void KV_OVFILE(const Value& name);
// Closes the open shared file, if any; its work area, now free, stays selected.
void KV_CVFILE();

// The open shared file's table, or null when none is open (or its file failed and was closed).
DbfTable* shared_table();

// The path of a shared file: the directory and the name joined by the platform's separator. An
// empty directory gives the root, as a directory of "" would.
std::string shared_path(std::string_view directory, std::string_view name);

// Appends one record to the open shared file under a lock of the whole file: the fields given by
// name are set (cut or blank padded to the file's widths), the whole record is written before the
// header counts it, all open tables are flushed (and synced, see shared_sync) and the lock
// released.
// A refused lock writes "Lock Process Failed" to the console and appends nothing. Returns the
// new record's number, 0 when nothing was appended; the table stays on the new record.
using SharedFields = std::initializer_list<std::pair<std::string_view, std::string_view>>;
int64_t append_shared_record(SharedFields fields);

// Whether appends to shared files also sync to the device before the lock is released. Read
// from the environment variable KV_SHARED_SYNC at each call ("1", "on", "yes" or "true", any
// case: sync; anything else or unset: no sync); the default is in the README.
bool shared_sync();

// Registers a server in "KV1.DBF" (KV_NEWSERVER at level 2): open, lock, append the three
// texts, flush, release, close; a refused lock writes "Lock Process Failed".
void register_shared_server(const Value& name, const Value& type, const Value& eigenvalue);

}  // namespace kv
