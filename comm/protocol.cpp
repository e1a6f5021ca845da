/*
 * Routes each request from the active server to the target list kept in system memory. KV_SCC
 * picks a row of the connection table, and KV_CCONNECT copies its targets and the caller's name,
 * type and eigen into system memory, where the later sends, answers and disconnects find them.
 * Every request then takes one of three ways: vetos fired directly at level 1, records of the
 * message table at level 2, or the level-3 hooks. At level 1 a target answers with KV_ACCCON or
 * KV_REFCON, and that answer decides whether the caller's KV_CSV and KV_CSD go out.
 */
#include "comm/protocol.h"

#include <vector>

#include "base/procedures.h"
#include "base/text.h"
#include "comm/channels.h"
#include "comm/connections.h"
#include "comm/level3_hooks.h"
#include "comm/message_table.h"
#include "comm/registration.h"
#include "comm/vetos.h"
#include "model/atoms.h"
#include "runtime/framework.h"
#include "runtime/shared_files.h"
#include "runtime/visibility_levels.h"

namespace kv {

namespace {

bool level2() { return KV_GVSL().num_or(0) == 2; }

// The target list, copied: code fired for one target may replace it before the next.
std::vector<Value> targets() {
  // After a level 1 KV_CDISCONNECT this holds the number 0, which is no list and so reads as no
  // targets.
  const Value& t = sysmem(sm::kTargets);
  if (!t.is_list()) return {};
  return std::vector<Value>(t.list()->begin(), t.list()->end());
}

// An empty `given` is a wildcard: it matches before `stored` is looked at, so even a stored value
// that is no text passes.
bool text_begins(const Value& stored, const Value& given) {
  const std::string& g = given.text_or_empty();
  if (g.empty()) return true;
  return stored.is_text() && prefix_match(stored.text(), g);
}

// Position of the first server whose name the target names: in full (trimmed, case ignored)
// or as a prefix (blanks kept). 0 when none.
int64_t find_server(const Value& target, bool exact) {
  if (!target.is_text()) return 0;
  const List& s = servers();
  for (size_t i = 0; i < s.size(); ++i) {
    const Value& name = field_of(s[i], srv::kName);
    if (!name.is_text()) continue;
    if (exact ? exact_match(name.text(), target.text()) : prefix_match(name.text(), target.text()))
      return static_cast<int64_t>(i + 1);
  }
  return 0;
}

// `server` counts from 1 and must name an existing server, so callers rule out 0 first; position 3
// is servers()[2], while `field` is already numbered from 1.
Value& field_of_server(int64_t server, int field) {
  return servers()[static_cast<size_t>(server) - 1][static_cast<size_t>(field)];
}

// The target's last veto whose name begins with its receive veto name; 0 when it has none.
size_t receive_veto(int64_t server) {
  const Value& name = field_of_server(server, srv::kReceiveVeto);
  return last_veto_with_prefix(server, name.text_or_empty());
}

// The level-3 branch is taken only while the layer is on and has installed its services.
bool level3_on() { return sysmem(sm::kL3On).logical_or(false) && level3_hooks().complete(); }
// Leaves kL3On out, so a connection made through the layer is still disconnected through it after
// the layer is switched off.
bool level3_linked() { return sysmem(sm::kL3Link).logical_or(false) && level3_hooks().complete(); }

// The first target with a service access point (loaded into the level-3 object), if any.
bool first_with_access_point(const std::vector<Value>& ts) {
  for (const Value& t : ts)
    if (level3_hooks().has_access_point(t.text_or_empty())) return true;
  return false;
}

// Sends a value or data at level 1: every target's receive veto first, then the second pass.
void deliver(const Value& payload, bool is_value) {
  // The request kind and the value are stored before the veto fires, because the fired code reads
  // them through KV_RTSV, KV_RTSD and KV_RVNAME while the target is the active server.
  for (const Value& t : targets()) {
    int64_t server = find_server(t, false);
    if (server == 0) continue;
    size_t v = receive_veto(server);
    field_of_server(server, srv::kRequestKind) = Value(is_value ? 3 : 2);
    if (is_value) field_of_server(server, srv::kValueReceived) = payload;
    fire_veto(v);
  }
  // The list is read afresh here: if a receive veto called KV_CDISCONNECT in the first pass, it is
  // now empty and the second pass does nothing.
  for (const Value& t : targets()) {
    int64_t server = find_server(t, false);
    if (server == 0) continue;
    // A value works as a veto name prefix: "PAY" fires the target's last veto whose name begins
    // with PAY, and an empty text fires its last veto of all. Data fires nothing further and is
    // stored instead.
    if (is_value)
      fire_veto(last_veto_with_prefix(server, payload.text_or_empty()));
    else
      store_data_block(server, payload);
  }
}

// KV_CSV and KV_CSD share everything but the record's kind and the level-3 service.
Value send(const Value& payload, bool is_value) {
  // A false result means the connection is not accepted, which can happen only at level 1. Every
  // other outcome returns an empty Value, even when there was no target to send to.
  if (!KV_CONACC().logical_or(false)) return Value(false);
  std::vector<Value> ts = targets();
  if (!level2()) {
    if (!ts.empty()) deliver(payload, is_value);
    return Value();
  }
  if (ts.empty()) {
    KV_CVFILE();
    return Value();
  }
  const Level3Hooks& l3 = level3_hooks();
  // One target with an access point is enough to send the whole request through the layer. An
  // existing link spares the search.
  if (level3_on() && (level3_linked() || first_with_access_point(ts))) {
    if (is_value)
      l3.send_value(payload);
    else
      l3.send_data(payload);
    return Value();
  }
  if (is_value)
    message_table::write_values(ts, payload);
  else
    message_table::write_data(ts, payload);
  return Value();
}

// A server's position by the name the peer fields hold (prefix match), or 0.
int64_t connecting_server() {
  const Value& name = sysmem(sm::kPeerName);
  const List& s = servers();
  for (size_t i = 0; i < s.size(); ++i)
    if (text_begins(field_of(s[i], srv::kName), name)) return static_cast<int64_t>(i + 1);
  return 0;
}

// The kinds are 1 for a connect, 2 for data and 3 for a value, as KV_CCONNECT and deliver() set
// them.
Value request_kind_is(int kind) {
  if (!require_server("KV_RT")) return Value(false);
  return Value(server_field(srv::kRequestKind).num_or(0) == kind);
}

}  // namespace

// Selects the first row that matches all four arguments, each as a prefix, with empty ones
// matching anything: only "SH" given as `shell` takes the first row whose shell begins with SH. A
// miss leaves the earlier selection in place.
Value KV_SCC(const Value& atom, const Value& shell, const Value& subshell, const Value& variable) {
  const List& t = connection_table();
  for (size_t i = 0; i < t.size(); ++i) {
    const Value& r = t[i];
    if (text_begins(field_of(r, connection::kAtom), atom) &&
        text_begins(field_of(r, connection::kShell), shell) &&
        text_begins(field_of(r, connection::kSubshell), subshell) &&
        text_begins(field_of(r, connection::kVariable), variable)) {
      sysmem(sm::kConnection) = Value(i + 1);
      return Value(true);
    }
  }
  return Value(false);
}

void KV_CCONNECT() {
  if (!require_server("KV_CCONNECT")) return;
  int64_t selected = sysmem(sm::kConnection).int_or(0);
  const List& t = connection_table();
  // Positions count from 1, and 0 is what a level 1 KV_CDISCONNECT leaves behind. The upper bound
  // keeps a stale selection from reading past the table.
  if (selected < 1 || static_cast<size_t>(selected) > t.size()) {
    raise_kv(40, "No connection selected: select one with KV_SCC first", "KV_CCONNECT");
    return;
  }
  // Targets and peer fields must be in place before anything fires: a receive veto may call
  // KV_ACCCON, which finds the caller by kPeerName.
  sysmem(sm::kTargets) = field_of(t[static_cast<size_t>(selected) - 1], connection::kTargets);
  sysmem(sm::kPeerName) = server_field(srv::kName);
  sysmem(sm::kPeerType) = server_field(srv::kType);
  sysmem(sm::kPeerEigen) = server_field(srv::kEigen);
  std::vector<Value> ts = targets();
  if (level2()) {
    if (ts.empty()) return KV_CVFILE();
    const Level3Hooks& l3 = level3_hooks();
    if (level3_on()) {
      if (level3_linked()) return l3.connect();
      if (first_with_access_point(ts)) {
        l3.connect();
        // Set only once connect() has returned, so an error raised there leaves no link marked.
        // Later sends then skip the access point search until KV_CDISCONNECT clears the flag.
        sysmem(sm::kL3Link) = Value(true);
        return;
      }
    }
    return message_table::write_connects(ts);
  }
  for (const Value& target : ts) {
    // Connecting asks for the full server name, whereas deliver() accepts a prefix. A target that
    // names no server is passed over.
    int64_t server = find_server(target, true);
    if (server == 0) continue;
    size_t v = receive_veto(server);
    field_of_server(server, srv::kRequestKind) = Value(1);
    fire_veto(v);
  }
}

Value KV_CSV(const Value& value) { return send(value, true); }
Value KV_CSD(const Value& data) { return send(data, false); }

// Level 1 drops the selection and the targets, so the next KV_CCONNECT needs a new KV_SCC; the
// peer fields and the accepted flag stay as they were.
void KV_CDISCONNECT() {
  if (!level2()) {
    sysmem(sm::kConnection) = Value(0);
    sysmem(sm::kTargets) = Value(0);
    return;
  }
  std::vector<Value> ts = targets();
  if (ts.empty()) return KV_CVFILE();
  const Level3Hooks& l3 = level3_hooks();
  if (level3_linked()) {
    // Cleared before the call, so the link does not stay marked if disconnect() raises.
    sysmem(sm::kL3Link) = Value(false);
    return l3.disconnect();
  }
  if (level3_on() && first_with_access_point(ts)) return l3.disconnect();
  message_table::write_disconnects(ts);
}

void KV_ACCCON() {
  if (level2()) return message_table::accept();
  // The flag goes on the connecting server, not on the active one that answers, because send()
  // checks it on the sender. There is one flag per sender, so the last answer counts: if one
  // target accepts and the next refuses, sends to both stop.
  if (int64_t s = connecting_server()) field_of_server(s, srv::kAccepted) = Value(true);
}

void KV_REFCON() {
  if (level2()) return message_table::refuse();
  if (int64_t s = connecting_server()) field_of_server(s, srv::kAccepted) = Value(false);
}

Value KV_CONACC() {
  if (level2()) return Value(true);
  if (!require_server("KV_CONACC")) return Value(false);
  return Value(server_field(srv::kAccepted).logical_or(false));
}

void KV_RECVETO(const Value& name) {
  if (require_server("KV_RECVETO")) server_field(srv::kReceiveVeto) = name;
}
void KV_SENVETO(const Value& name) {
  if (require_server("KV_SENVETO")) server_field(srv::kSendVeto) = name;
}

Value KV_RTCON() { return request_kind_is(1); }
Value KV_RTSD() { return request_kind_is(2); }
Value KV_RTSV() { return request_kind_is(3); }

// A later connect or data request delivered at level 1 does not clear the value, so KV_RTSV tells
// whether it belongs to the current request.
Value KV_RVNAME() {
  if (!require_server("KV_RVNAME")) return Value("");
  return server_field(srv::kValueReceived);
}

Value KV_GSSNAME() { return sysmem(sm::kPeerName); }
Value KV_GSSTYPE() { return sysmem(sm::kPeerType); }
Value KV_GSSEV() { return sysmem(sm::kPeerEigen); }

void KV_SVSP(const Value& path) { sysmem(sm::kSharedDir) = path; }
Value KV_GVSP(const Value&) { return sysmem(sm::kSharedDir); }

// These do nothing with their arguments; their entries in kProcs keep the names callable.
void KV_SIC(const Value&) {}
void KV_CBT() {}
void KV_CET() {}
void KV_CSIC() {}
void KV_CSOC() {}
void KV_CCPF(const Value&, const Value&, const Value&) {}
void KV_CCGF(const Value&, const Value&, const Value&) {}
void KV_GVDEC() {}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_SCC", wrap<KV_SCC>()},
    {"KV_CCONNECT", wrap<KV_CCONNECT>()},
    {"KV_CSV", wrap<KV_CSV>()},
    {"KV_CSD", wrap<KV_CSD>()},
    {"KV_CDISCONNECT", wrap<KV_CDISCONNECT>()},
    {"KV_ACCCON", wrap<KV_ACCCON>()},
    {"KV_REFCON", wrap<KV_REFCON>()},
    {"KV_CONACC", wrap<KV_CONACC>()},
    {"KV_RECVETO", wrap<KV_RECVETO>()},
    {"KV_SENVETO", wrap<KV_SENVETO>()},
    {"KV_RTCON", wrap<KV_RTCON>()},
    {"KV_RTSD", wrap<KV_RTSD>()},
    {"KV_RTSV", wrap<KV_RTSV>()},
    {"KV_RVNAME", wrap<KV_RVNAME>()},
    {"KV_GSSNAME", wrap<KV_GSSNAME>()},
    {"KV_GSSTYPE", wrap<KV_GSSTYPE>()},
    {"KV_GSSEV", wrap<KV_GSSEV>()},
    {"KV_SVSP", wrap<KV_SVSP>()},
    {"KV_GVSP", wrap<KV_GVSP>()},
    {"KV_SIC", wrap<KV_SIC>()},
    {"KV_CBT", wrap<KV_CBT>()},
    {"KV_CET", wrap<KV_CET>()},
    {"KV_CSIC", wrap<KV_CSIC>()},
    {"KV_CSOC", wrap<KV_CSOC>()},
    {"KV_CCPF", wrap<KV_CCPF>()},
    {"KV_CCGF", wrap<KV_CCGF>()},
    {"KV_GVDEC", wrap<KV_GVDEC>()},
};
}  // namespace

ProcTable protocol_procs() { return kProcs; }

}  // namespace kv
