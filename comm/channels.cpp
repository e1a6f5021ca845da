#include "comm/channels.h"

#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "comm/registration.h"
#include "comm/vetos.h"
#include "model/atoms.h"
#include "model/elements.h"
#include "runtime/framework.h"
#include "runtime/state_cache.h"

namespace kv {

namespace {

bool channel_section() { return kv_flag3() == 3; }

void set_recent(int field, const Value& v) {
  if (size_t p = most_recent_channel()) channel_table()[p - 1][static_cast<size_t>(field)] = v;
}
}  // namespace

// In the veto and channel section the data calls name the most recent channel's subshell.
void complete_channel(DataLevel level, const Value& name) {
  // Level 1 gives field 5 (kAtom), level 3 gives 5 + 3 - 1 = 7 (kSubshell), so the path fields
  // must stay adjacent and in this order.
  set_recent(channel::kAtom + static_cast<int>(level) - 1, name);
}

namespace {

bool begins_with(const Value& stored, const Value& given) {
  const std::string& g = given.text_or_empty();
  // Tested before the stored name, so an empty name also matches a channel whose own name is not a
  // text.
  if (g.empty()) return true;
  return stored.is_text() && prefix_match(stored.text(), g);
}

// The first channel of `server` whose name begins with `name`, or 0.
size_t first_channel(int64_t server, const Value& name) {
  const List& t = channel_table();
  for (size_t i = 0; i < t.size(); ++i)
    if (field_of(t[i], channel::kServer).int_or(0) == server &&
        begins_with(field_of(t[i], channel::kName), name))
      return i + 1;
  return 0;
}

}  // namespace

List& channel_table() { return fw_table(runtime_state().channels); }

void KV_NEWCHANNEL(const Value& name) {
  if (!channel_section()) return;
  if (!require_server("KV_NEWCHANNEL")) return;
  // The raised count becomes the channel's number; most_recent_channel() finds the record by that
  // equality.
  int64_t n = raise_counter(srv::kChannelCount);
  channel_table().push_back(
      Value::list_of({Value(active_server()), Value(n), name, Value(), Value(), Value(), Value()}));
  trace_screen(" Creating New CHANNEL...",
               {{" CHANNEL NAME       : ", name}, {" CHANNEL ID         : ", Value(n)}});
}

void KV_CHTYPE(const Value& type) {
  if (channel_section()) set_recent(channel::kType, type);
}

size_t most_recent_channel() {
  return most_recent_record(channel_table(), srv::kChannelCount, channel::kServer,
                            channel::kNumber);
}

void KV_SICH(const Value& name) {
  if (require_server("KV_SICH")) server_field(srv::kInputChannel) = name;
}

Value KV_OPCH(const Value& name) {
  if (channel_table().empty()) return Value(false);
  size_t p = first_channel(active_server(), name);
  if (p == 0) return Value(false);
  // Copied: loading runs no code, but the selection must not alias the channel record.
  Value rec = channel_table()[p - 1];
  KV_SELECT(Value(1), field_of(rec, channel::kAtom));
  KV_SELECT(Value(2), field_of(rec, channel::kShell));
  KV_SELECT(Value(3), field_of(rec, channel::kSubshell));
  KV_LOADSUBSHELL();
  return Value(true);
}

void KV_CLOSECH() { KV_UPLOADSUBSHELL(); }

void KV_CLEARCH() { KV_DAAE(); }

bool store_data_block(int64_t server, const Value& data) {
  ActiveServerScope acting(server);
  const Value* rec = active_server_record();
  if (!rec) return false;
  size_t p = first_channel(server, field_of(*rec, srv::kInputChannel));
  if (p == 0) return false;
  const Value& ch = channel_table()[p - 1];
  // Resolved among the target's own records: ids are numbered per server, so a path of another
  // server would file the block under ids that mean something else here.
  SubshellIds ids = resolve_path(field_of(ch, channel::kAtom), field_of(ch, channel::kShell),
                                 field_of(ch, channel::kSubshell), server);
  if (!ids.resolved()) return false;
  int64_t id = raise_counter(srv::kElectronCount);
  append_electron(server, ids, id, Value(int{electron::kDataBlock}), Value("DATA_BLOCK"), data);
  return true;
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_NEWCHANNEL", wrap<KV_NEWCHANNEL>()},
    {"KV_CHTYPE", wrap<KV_CHTYPE>()},
    {"KV_SICH", wrap<KV_SICH>()},
    {"KV_OPCH", wrap<KV_OPCH>()},
    {"KV_CLOSECH", wrap<KV_CLOSECH>()},
    {"KV_CLEARCH", wrap<KV_CLEARCH>()},
};
}  // namespace

ProcTable channels_procs() { return kProcs; }

}  // namespace kv
