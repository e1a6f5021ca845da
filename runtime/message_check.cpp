#include "runtime/message_check.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/dbf_table.h"
#include "base/error.h"
#include "base/leading_number.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "platform/console.h"
#include "runtime/framework.h"
#include "runtime/registration.h"
#include "runtime/shared_files.h"
#include "runtime/shared_tables.h"
#include "runtime/visibility_levels.h"

namespace kv {

namespace {

// The slots sit in a function-local static, so a static initialiser in another source file can
// install a handler whatever the initialisation order. A kind outside 1 to 4 is clamped to the
// nearest slot, which keeps the index in range.
MessageHandler& handler_of(MessageKind kind) {
  static MessageHandler handlers[4] = {};
  return handlers[std::clamp(static_cast<int>(kind), 1, 4) - 1];
}

// The message's fields by name; a table without one of them is not a message table.
TableResult<void> read_message(DbfTable& t, Message& m) {
  std::string* into[] = {&m.op_code, &m.r1, &m.r2, &m.r3, &m.r4, &m.r5};
  for (size_t i = 0; i < shared::kMessageFields.size(); ++i) {
    size_t n = t.field_number(shared::kMessageFields[i].name);
    if (n == 0)
      return platform::fail(TableError{
          kGenNoVar, 1009, "Field does not exist", 0, false, {}, shared::kMessageFields[i].name});
    TableResult<std::string> field = t.try_field(n);
    if (!field) return platform::fail(field.error());
    *into[i] = std::move(*field);
  }
  m.id = message_id(m.r4);
  return {};
}

// The message check's read of the table: the count and the next record, when there is one.
// The record is 0 when there is nothing new.
TableResult<void> read_next(DbfTable& t, bool opens, Message& m) {
  TableResult<int64_t> counted = opens ? TableResult<int64_t>(t.known_count()) : t.try_count();
  if (!counted) return platform::fail(counted.error());
  const int64_t count = *counted;
  if (server_field(srv::kFirstPoll).logical_or(false)) {
    // Messages already in the table at the first poll are never handled by this server.
    server_field(srv::kLastMessage) = Value(count);
    server_field(srv::kFirstPoll) = Value(false);
  }
  // A count below the last record seen means the table was made anew: its records are all
  // new, from the first.
  int64_t last = server_field(srv::kLastMessage).int_or(0);
  if (count < last) {
    last = 0;
    server_field(srv::kLastMessage) = Value(0);
  }
  if (count <= last) return {};
  ++last;
  server_field(srv::kLastMessage) = Value(last);
  if (TableResult<void> moved = t.try_go(last); !moved) return moved;
  m.record = last;
  return read_message(t, m);
}

// The kind of handling a record asks of the active server, or 0 when it is left alone.
int kind_for(const Message& m, std::string_view server_name) {
  char op = m.op_code.empty() ? ' ' : m.op_code[0];
  if (op == shared::kConnect[0]) return addressed_to(m.r4, server_name) ? 1 : 0;
  if (op != shared::kValue[0] && op != shared::kData[0] && op != shared::kDisconnect[0]) return 0;
  if (!addressed_to(m.r2, server_name) || !KV_VSL2ICA(Value(m.id)).logical_or(false)) return 0;
  // The op codes are the digits of MessageKind, so "3" yields 3, kData.
  return op - '0';
}

}  // namespace

MessageHandler swap_message_handler(MessageKind kind, MessageHandler handler) {
  MessageHandler before = handler_of(kind);
  handler_of(kind) = handler;
  return before;
}

void leave_message_table() { KV_CVFILE(); }

bool return_to_message(const Message& message) {
  KV_OVFILE(Value(shared::kMessageFile));
  DbfTable* t = shared_table();
  if (!t) return false;
  if (TableResult<void> moved = t->try_go(message.record); !moved) {
    raise_table_error(moved.error());
    return false;
  }
  // A table made anew with fewer records leaves the move at its end, which may bear the
  // message's number.
  return !t->eof() && t->recno() == message.record;
}

bool pass_by_message(const Message& message) {
  if (!sysmem(sm::kSharedOpen).logical_or(false)) {
    const std::string path =
        shared_path(sysmem(sm::kSharedDir).text_or_empty(), shared::kMessageFile);
    if (DbfTable::unchanged_since_close(path, message.record)) {
      WorkAreas& areas = process().areas;
      areas.select(areas.first_free());
      return true;
    }
  }
  const bool back = return_to_message(message);
  leave_message_table();
  return back;
}

namespace {
// Marks the current record of the open shared file deleted under a lock of that record; the
// lock, when granted, is left held. Null when there is no current record or the lock was
// refused (reported).
std::optional<TableResult<bool>> mark_deleted_locked(DbfTable* t) {
  if (!t || t->eof()) return std::nullopt;
  if (!t->lock_record(t->recno())) {
    platform::console_line(shared::kLockFailed);
    return std::nullopt;
  }
  TableResult<void> done = t->try_mark_deleted();
  if (done) done = t->try_flush(shared_sync());
  return done ? t->try_deleted() : platform::fail(done.error());
}

bool raise_unless_marked(const std::optional<TableResult<bool>>& marked) {
  if (!marked) return false;
  if (!*marked) {
    raise_table_error(marked->error());
    return false;
  }
  return **marked;
}
}  // namespace

bool delete_current_record() {
  DbfTable* t = shared_table();
  std::optional<TableResult<bool>> marked = mark_deleted_locked(t);
  if (marked) t->unlock();
  return raise_unless_marked(marked);
}

bool delete_current_record_and_leave() {
  std::optional<TableResult<bool>> marked = mark_deleted_locked(shared_table());
  KV_CVFILE();  // the record lock goes with the table's own
  return raise_unless_marked(marked);
}

bool addressed_to(std::string_view target, std::string_view server_name) {
  // A prefix test, so a target ABC also reaches a server named AB.
  return prefix_match(trim_view(target), trim_view(server_name));
}

int64_t message_id(std::string_view r4) {
  double v = leading_number(ltrim_view(r4)).v;
  // Ids are record numbers; anything else, 1.5 as much as 0, names no connection.
  if (!(v >= 1) || v > static_cast<double>(int64_t{1} << 53) || v != std::floor(v)) return 0;
  return static_cast<int64_t>(v);
}

void check_messages() {
  if (KV_GVSL().num_or(0) != 2) return;
  if (!active_server_record()) {
    raise_kv(3, "No active server", "KV_CVSER");
    return;
  }
  // Opened here, the table knows the count its open read; one left open may have grown since.
  const bool opens = !sysmem(sm::kSharedOpen).logical_or(false);
  KV_OVFILE(Value(shared::kMessageFile));
  if (DbfTable* t = shared_table()) {
    Message m;
    TableResult<void> read = read_next(*t, opens, m);
    if (!read) {
      // The table, closed when its file failed, is left before the error is raised.
      KV_CVFILE();
      raise_table_error(read.error());
      return;
    }
    if (m.record != 0) {
      int kind = kind_for(m, server_field(srv::kName).text_or_empty());
      if (kind != 0)
        if (MessageHandler h = handler_of(static_cast<MessageKind>(kind))) h(m);
    }
  }
  KV_CVFILE();
}

Value KV_VSL2ICA(const Value& id) {
  if (!active_server_record() || !id.is_number()) return Value(false);
  const Value& ids = server_field(srv::kConnectionIds);
  if (!ids.is_list()) return Value(false);
  for (const Value& e : *ids.list())
    if (e.is_number() && e.num() == id.num()) return Value(true);
  return Value(false);
}

void KV_VSL2DFCA(const Value& id) {
  if (!active_server_record()) {
    raise_kv(3, "No active server", "KV_VSL2DFCA");
    return;
  }
  DbfTable* t = shared_table();
  if (!t) {
    raise_kv(30, "No shared file is open", "KV_VSL2DFCA");
    return;
  }
  int64_t keep = t->recno();
  Value& ids = server_field(srv::kConnectionIds);
  if (ids.is_list() && id.is_number()) {
    List& list = *ids.list();
    std::erase_if(list, [&](const Value& e) { return e.is_number() && e.num() == id.num(); });
  }
  double d = id.num_or(0);
  int64_t connect =
      d >= 1 && d <= static_cast<double>(int64_t{1} << 53) ? static_cast<int64_t>(d) : 0;
  TableResult<void> moved = t->try_go(connect);
  if (moved && !t->eof()) delete_current_record();
  // The deletion reports its own failure; the table it closed is left as it is.
  if (moved && shared_table()) moved = t->try_go(keep);
  if (!moved) raise_table_error(moved.error());
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_VSL2ICA", wrap<KV_VSL2ICA>()},
    {"KV_VSL2DFCA", wrap<KV_VSL2DFCA>()},
};
}  // namespace

ProcTable message_check_procs() { return kProcs; }

}  // namespace kv
