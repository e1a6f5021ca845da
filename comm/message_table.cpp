#include "comm/message_table.h"

#include <cstdio>
#include <string>

#include "base/dbf_table.h"
#include "base/number_text.h"
#include "base/text.h"
#include "comm/channels.h"
#include "comm/comm_state.h"
#include "comm/vetos.h"
#include "platform/console.h"
#include "runtime/framework.h"
#include "runtime/message_check.h"
#include "runtime/shared_files.h"
#include "runtime/shared_tables.h"

namespace kv::message_table {

namespace {

std::string as_text(const Value& v) { return v.is_text() ? v.text() : display_text(v); }

// Pads with blanks on the left up to the id width; a longer id is not cut to it.
std::string id_text(int64_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*lld", shared::kIdWidth, static_cast<long long>(id));
  return buf;
}

// Per-target ids are kept under the target's name trimmed and upper-cased.
std::string target_key(const Value& target) { return upper(trim_view(as_text(target))); }

void remember_id(const Value& target, int64_t id) {
  comm_state().target_ids[{active_server(), target_key(target)}] = id;
}

void open_messages() { KV_OVFILE(Value(shared::kMessageFile)); }

}  // namespace

void note_sender(const Value& sender, int64_t id) {
  server_field(srv::kConnectionId) = Value(id);
  sysmem(sm::kTargets) = Value::list_of({sender});
  remember_id(sender, id);
}

namespace {

// One request per target; `fill` appends the record for a target, releasing its lock as told,
// and returns the new record's number, 0 when the request was not written. The lock of the last
// one goes with the close that follows.
template <typename Fill>
void write_each(const std::vector<Value>& targets, Fill fill) {
  CommState& cs = comm_state();
  cs.refused_targets.clear();
  open_messages();
  const bool closes = cs.request_batches == 0;
  for (size_t i = 0; i < targets.size(); ++i) {
    const Value& t = targets[i];
    const AppendRelease release =
        closes && i + 1 == targets.size() ? AppendRelease::kWithClose : AppendRelease::kAtOnce;
    if (shared_table() && fill(t, release) != 0) continue;
    ++cs.unwritten_requests;
    cs.refused_targets.push_back(t);
  }
  if (cs.request_batches > 0 && shared_table()) {
    cs.batch_left_open = true;  // closed as the batch ends
    return;
  }
  KV_CVFILE();
}

void write_message(const char* op, const std::vector<Value>& targets, const Value* payload) {
  std::string sender = as_text(server_field(srv::kName));
  std::string text = payload ? as_text(*payload) : std::string();
  write_each(targets, [&](const Value& t, AppendRelease release) {
    std::string target = as_text(t);
    std::string id = id_text(id_for(t));
    int64_t n = 0;
    if (payload) {
      n = append_shared_record({{shared::kOpCode.name, op},
                                {shared::kR1.name, sender},
                                {shared::kR2.name, target},
                                {shared::kR3.name, text},
                                {shared::kR4.name, id},
                                {shared::kR5.name, shared::kFalse}},
                               release);
    } else {
      n = append_shared_record({{shared::kOpCode.name, op},
                                {shared::kR1.name, sender},
                                {shared::kR2.name, target},
                                {shared::kR4.name, id}},
                               release);
    }
    return n;
  });
}

// Goes to the connect request being handled (server field 28) and locks it; a refused lock is
// reported. Null when the message table did not open, or its read failed (the table left
// first, then the error raised).
DbfTable* connect_request(bool& locked) {
  locked = false;
  open_messages();
  DbfTable* t = shared_table();
  if (!t) return nullptr;
  int64_t n = server_field(srv::kConnectRecord).int_or(0);
  if (TableResult<void> moved = t->try_go(n); !moved) {
    KV_CVFILE();
    raise_table_error(moved.error());
    return nullptr;
  }
  locked = t->lock_record(n);
  if (!locked) platform::console_line(shared::kLockFailed);
  return t;
}

// ---- Handlers of the message check ------------------------------------------------------------

// Positions of the active server's vetos whose name is its receive veto name in full.
std::vector<size_t> receive_vetos() {
  std::vector<size_t> out;
  int64_t as = active_server();
  const std::string& name = server_field(srv::kReceiveVeto).text_or_empty();
  const List& t = veto_table();
  for (size_t i = 0; i < t.size(); ++i) {
    const Value& v = field_of(t[i], veto::kName);
    if (field_of(t[i], veto::kServer).int_or(0) == as && v.is_text() && exact_match(v.text(), name))
      out.push_back(i + 1);
  }
  return out;
}

// Fires a veto with the shared file closed and comes back to the message; false when the table
// could not be opened again.
bool fire_away_from(const Message& m, size_t veto_position) {
  // The veto's own code may open and close the message table, as a send does, so this message has
  // to be found again afterwards.
  leave_message_table();
  fire_veto(veto_position);
  return return_to_message(m);
}

// A value or data message makes its sender the one answer goes to.
void take_sender(const Message& m) { note_sender(Value(m.r1), m.id); }

// Fires the receive vetos as fire_away_from does. With `more` the handler fires more code
// before it uses the table again: it comes back to the message only to leave it, which
// pass_by_message does without an open while nothing changed.
bool fire_receive_vetos(const Message& m, int kind, bool more) {
  const std::vector<size_t> vetos = receive_vetos();
  for (size_t i = 0; i < vetos.size(); ++i) {
    server_field(srv::kRequestKind) = Value(kind);
    if (!more && i + 1 == vetos.size()) return fire_away_from(m, vetos[i]);
    leave_message_table();
    fire_veto(vetos[i]);
    if (!pass_by_message(m)) return false;
  }
  return true;
}

// Does not delete the record: accept or refuse later finds it by the number stored in field 28 and
// writes the answer into R5.
void on_connect(const Message& m) {
  sysmem(sm::kPeerName) = Value(m.r1);
  sysmem(sm::kPeerType) = Value(m.r2);
  sysmem(sm::kPeerEigen) = Value(m.r3);
  server_field(srv::kConnectRecord) = Value(m.record);
  std::vector<size_t> vetos = receive_vetos();
  leave_message_table();  // closed also when no veto fires
  for (size_t v : vetos) {
    server_field(srv::kRequestKind) = Value(1);
    fire_veto(v);
  }
}

void on_value(const Message& m) {
  take_sender(m);
  std::string value = trim(m.r3);
  server_field(srv::kValueReceived) = Value(value);
  if (!fire_receive_vetos(m, 3, true)) return;
  if (size_t v = last_veto_with_prefix(active_server(), value)) {
    if (!fire_away_from(m, v)) return;
  } else if (!sysmem(sm::kSharedOpen).logical_or(false) && !return_to_message(m)) {
    return;  // passed by after the receive vetos: the delete needs the table again
  }
  delete_current_record_and_leave();
}

void on_data(const Message& m) {
  take_sender(m);
  if (!fire_receive_vetos(m, 2, false)) return;
  store_data_block(active_server(), Value(trim(m.r3)));
  delete_current_record_and_leave();
}

void on_disconnect(const Message& m) {
  KV_VSL2DFCA(Value(m.id));
  delete_current_record_and_leave();
}
}  // namespace

void install_message_handlers() {
  swap_message_handler(MessageKind::kConnect, on_connect);
  swap_message_handler(MessageKind::kValue, on_value);
  swap_message_handler(MessageKind::kData, on_data);
  swap_message_handler(MessageKind::kDisconnect, on_disconnect);
}

RequestBatch::RequestBatch() { ++comm_state().request_batches; }

RequestBatch::~RequestBatch() {
  CommState& cs = comm_state();
  // KV_ON meanwhile started the count afresh.
  if (cs.request_batches == 0 || --cs.request_batches > 0 || !cs.batch_left_open) return;
  cs.batch_left_open = false;
  KV_CVFILE();
}

uint64_t unwritten_requests() { return comm_state().unwritten_requests; }
const std::vector<Value>& refused_targets() { return comm_state().refused_targets; }

// The fallback is 0 when field 30 holds no number. After connects to A as record 7 and B as record
// 9, the current id is 9 but A still yields 7.
int64_t id_for(const Value& target) {
  const auto& ids = comm_state().target_ids;
  auto it = ids.find({active_server(), target_key(target)});
  return it != ids.end() ? it->second : server_field(srv::kConnectionId).int_or(0);
}

void write_connects(const std::vector<Value>& targets) {
  std::string name = as_text(sysmem(sm::kPeerName));
  std::string type = as_text(sysmem(sm::kPeerType));
  std::string eigen = as_text(sysmem(sm::kPeerEigen));
  write_each(targets, [&](const Value& t, AppendRelease release) {
    int64_t n = append_shared_record({{shared::kOpCode.name, shared::kConnect},
                                      {shared::kR1.name, name},
                                      {shared::kR2.name, type},
                                      {shared::kR3.name, eigen},
                                      {shared::kR4.name, as_text(t)},
                                      {shared::kR5.name, shared::kFalse}},
                                     release);
    if (n == 0) return n;
    server_field(srv::kConnectionId) = Value(n);
    Value& ids = server_field(srv::kConnectionIds);
    if (!ids.is_list()) ids = Value::new_list();
    ids.list()->push_back(Value(n));
    remember_id(t, n);
    return n;
  });
}

void write_values(const std::vector<Value>& targets, const Value& value) {
  write_message(shared::kValue, targets, &value);
}
void write_data(const std::vector<Value>& targets, const Value& data) {
  write_message(shared::kData, targets, &data);
}
void write_disconnects(const std::vector<Value>& targets) {
  write_message(shared::kDisconnect, targets, nullptr);
}

namespace {
// Answers the connect request being handled in its KV_R5; the shared file is closed before a
// failed write is raised. False when it failed.
bool answer_request(DbfTable& t, const char* answer) {
  TableResult<void> wrote = t.try_replace(shared::kR5.name, answer);
  if (wrote) return true;
  KV_CVFILE();
  raise_table_error(wrote.error());
  return false;
}
}  // namespace

void accept() {
  bool locked = false;
  DbfTable* t = connect_request(locked);
  if (t) {
    if (locked && !answer_request(*t, shared::kTrue)) return;
    int64_t n = server_field(srv::kConnectRecord).int_or(0);
    Value& ids = server_field(srv::kConnectionIds);
    if (!ids.is_list()) ids = Value::new_list();
    ids.list()->push_back(Value(n));
    server_field(srv::kConnectionId) = Value(n);
    size_t r1 = t->field_number(shared::kR1.name);
    Value sender(r1 ? t->field(r1) : std::string());
    sysmem(sm::kTargets) = Value::list_of({sender});
    remember_id(sender, n);
  }
  KV_CVFILE();
}

void refuse() {
  bool locked = false;
  DbfTable* t = connect_request(locked);
  if (t && locked && !answer_request(*t, shared::kFalse)) return;
  KV_CVFILE();
}

}  // namespace kv::message_table
