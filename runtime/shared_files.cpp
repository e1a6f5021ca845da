#include "runtime/shared_files.h"

#include <cstdlib>
#include <vector>

#include "base/dbf_table.h"
#include "base/error.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "platform/console.h"
#include "platform/files.h"
#include "runtime/framework.h"
#include "runtime/registration.h"
#include "runtime/shared_tables.h"

namespace kv {

std::string shared_path(std::string_view directory, std::string_view name) {
  return platform::join_path(directory, name);
}

namespace {

// A connection id is written in shared::kIdWidth characters: in a narrower KV_R4 every id would
// be cut to blanks, and the receivers would pass over every message after the connect without
// a word. Such a message table is refused (closed, and an error for the handler).
bool id_field_fits(const std::string& path) {
  DbfTable* t = DbfTable::selected();
  const size_t n = t ? t->field_number(shared::kR4.name) : 0;
  if (n == 0) return true;  // reading a message names the missing field
  const int width = t->fields()[n - 1].width;
  if (width >= shared::kIdWidth) return true;
  process().areas.close(process().areas.selected());
  ErrorRecord e;
  e.gencode = kGenDataWidth;
  e.subsystem = Value("KV");
  e.subcode = Value(47);
  e.description = Value(std::string(shared::kR4.name) + " is " + std::to_string(width) +
                        " characters wide; the message table needs " +
                        std::to_string(shared::kIdWidth) + " for a connection id");
  e.filename = path;
  raise(e);
  return false;
}

}  // namespace

void KV_OVFILE(const Value& name) {
  WorkAreas& areas = process().areas;
  if (sysmem(sm::kSharedOpen).logical_or(false)) {
    areas.select(sysmem(sm::kSharedAlias).text_or_empty());
    return;
  }
  std::string path = shared_path(sysmem(sm::kSharedDir).text_or_empty(), name.text_or_empty());
  // Marked open only once it is: an open abandoned through the error path leaves no alias
  // behind that a later close would look for in vain.
  if (DbfTable::open(path, DbfTable::Share::kShared) == 0) return;
  if (iequals(name.text_or_empty(), shared::kMessageFile) && !id_field_fits(path)) return;
  sysmem(sm::kSharedOpen) = Value(true);
  sysmem(sm::kSharedAlias) = Value(areas.selected_alias());
}

void KV_CVFILE() {
  if (!sysmem(sm::kSharedOpen).logical_or(false)) return;
  WorkAreas& areas = process().areas;
  std::string alias = sysmem(sm::kSharedAlias).text_or_empty();
  sysmem(sm::kSharedOpen) = Value(false);
  sysmem(sm::kSharedAlias) = Value("");
  if (!areas.select(alias)) return;
  int area = areas.selected();
  areas.close(area);
  areas.select(area);
}

DbfTable* shared_table() {
  if (!sysmem(sm::kSharedOpen).logical_or(false)) return nullptr;
  auto* t = dynamic_cast<DbfTable*>(process().areas.find(sysmem(sm::kSharedAlias).text_or_empty()));
  // A table whose file failed was closed on the error path; it is open no more.
  return t && t->is_open() ? t : nullptr;
}

bool shared_sync() {
  const char* v = std::getenv("KV_SHARED_SYNC");
  if (!v) return false;
  std::string s = upper(trim(v));
  return s == "1" || s == "ON" || s == "YES" || s == "TRUE";
}

SharedAppend try_append_shared_record(SharedFields fields, AppendRelease release) {
  using Kind = SharedAppendError::Kind;
  DbfTable* t = shared_table();
  if (!t) return platform::fail(SharedAppendError{});
  std::vector<FieldText> values;
  values.reserve(fields.size());
  for (const auto& [name, text] : fields) {
    size_t n = t->field_number(name);
    if (n == 0)
      return platform::fail(SharedAppendError{
          Kind::kFailed,
          {{kGenNoVar, 1009, "Field does not exist", 0, false, {}, std::string(name)}}});
    values.push_back({n, text});
  }
  if (!t->lock_file()) return platform::fail(SharedAppendError{Kind::kLockRefused, {}});
  TableResult<bool> appended = t->try_append(values);
  if (!appended || !*appended) {
    t->unlock();
    if (!appended) return platform::fail(SharedAppendError{Kind::kFailed, {appended.error()}});
    return platform::fail(SharedAppendError{});
  }
  const int64_t added = t->recno();
  // A commit flushes every open table, the application's included, before the lock goes.
  std::vector<TableError> unflushed = try_flush_all_tables(shared_sync());
  if (release == AppendRelease::kAtOnce || !unflushed.empty()) t->unlock();
  if (!unflushed.empty())
    return platform::fail(SharedAppendError{Kind::kFailed, std::move(unflushed), added});
  return added;
}

int64_t report_shared_append(const SharedAppend& appended) {
  if (appended) return *appended;
  const SharedAppendError& e = appended.error();
  if (e.kind == SharedAppendError::Kind::kLockRefused) platform::console_line(shared::kLockFailed);
  raise_table_errors(e.errors);
  return e.record;
}

int64_t append_shared_record(SharedFields fields, AppendRelease release) {
  return report_shared_append(try_append_shared_record(fields, release));
}

void register_shared_server(const Value& name, const Value& type, const Value& eigenvalue) {
  KV_OVFILE(Value(shared::kServerFile));
  SharedAppend appended =
      try_append_shared_record({{shared::kServerName.name, name.text_or_empty()},
                                {shared::kServerType.name, type.text_or_empty()},
                                {shared::kServerEigen.name, eigenvalue.text_or_empty()}},
                               AppendRelease::kWithClose);
  KV_CVFILE();
  report_shared_append(appended);
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_OVFILE", wrap<KV_OVFILE>()},
    {"KV_CVFILE", wrap<KV_CVFILE>()},
};
}  // namespace

ProcTable shared_files_procs() { return kProcs; }

}  // namespace kv
