/*
 * Keeps the table of networks: a founder appends a record with itself as first member, and later
 * servers are appended to the record whose name matches the current network name. That name, held
 * in KV_SYSMEM, links the two steps, so founding has to come before joining. The getters go the
 * other way, from the active server's name back to its network.
 */
#include "runtime/networks.h"

#include <string>

#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "runtime/framework.h"
#include "runtime/registration.h"
#include "runtime/server_types.h"
#include "runtime/state_cache.h"

namespace kv {

namespace {

List& nets() { return fw_table(runtime_state().nets); }

// The first network with a member named like the active server, or null.
const Value* network_of_active_server() {
  std::string me = KV_SERNAME().text();
  for (const Value& n : nets()) {
    const Value& members = field_of(n, net::kMembers);
    if (!members.is_list()) continue;
    // KV_SERNAME already trims and upper-cases, so only the member's stored name is normalised
    // here.
    for (const Value& m : *members.list())
      if (upper(trim_view(field_of(m, member::kName).text_or_empty())) == me) return &n;
  }
  return nullptr;
}

}  // namespace

void KV_SNEWNET() {
  Value name = KV_SERNAME();
  Value members = Value::new_list();
  members.list()->push_back(
      Value::list_of({name, Value(int{server_type::kNetwork}), KV_SEREIGEN()}));
  nets().push_back(Value::list_of({name, sysmem(sm::kNewNetType), members}));
  sysmem(sm::kNetName) = name;
}

void KV_SASER(const Value& name, const Value& type_number, const Value& eigenvalue) {
  std::string current = upper(trim_view(sysmem(sm::kNetName).text_or_empty()));
  if (current.empty()) return;
  // The loop does not stop at the first match: if two records carry the same name, the member is
  // added to both.
  for (const Value& n : nets()) {
    if (upper(trim_view(field_of(n, net::kName).text_or_empty())) != current) continue;
    const Value& members = field_of(n, net::kMembers);
    if (members.is_list())
      members.list()->push_back(Value::list_of({name, type_number, eigenvalue}));
  }
}

Value KV_GETNETNAME() {
  const Value* n = network_of_active_server();
  return n ? field_of(*n, net::kName) : Value("");
}

Value KV_GETNETTYPE() {
  const Value* n = network_of_active_server();
  // A server in no network gets a default Value here, where KV_GETNETNAME gives an empty text.
  return n ? field_of(*n, net::kType) : Value();
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_SNEWNET", wrap<KV_SNEWNET>()},
    {"KV_SASER", wrap<KV_SASER>()},
    {"KV_GETNETNAME", wrap<KV_GETNETNAME>()},
    {"KV_GETNETTYPE", wrap<KV_GETNETTYPE>()},
};
}  // namespace

ProcTable networks_procs() { return kProcs; }

}  // namespace kv
