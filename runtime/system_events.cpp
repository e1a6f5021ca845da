/*
 * Keeps a list of handler entries for each system event and runs them on request. Registration
 * appends entries stamped with the current network name and the active server; a run picks those
 * whose network is the active server's own and calls each address in turn. A handler answers
 * through the system flag in KV_SYSMEM, which the run reads after each call and then sets back to
 * true. A separate switch turns runs on and off without touching the lists.
 */
#include "runtime/system_events.h"

#include <array>
#include <string>

#include "base/number_text.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "runtime/circuits.h"
#include "runtime/framework.h"
#include "runtime/networks.h"
#include "runtime/registration.h"
#include "runtime/server_types.h"
#include "runtime/state_cache.h"

namespace kv {

namespace {

// The position is the event number less one: event 15 is index 14, Circuit_Start. Moving a row
// changes which address an event registers and must be matched by the ranges in KV_SRDATA,
// KV_SRCODE and KV_SRVETO.
constexpr std::array<std::string_view, kSystemEvents> kEventAddresses{
    "Circuits\\networks_data_events\\Atoms_Events\\atom_open",
    "Circuits\\networks_data_events\\Atoms_Events\\atom_close",
    "Circuits\\networks_data_events\\Shells_Events\\shell_open",
    "Circuits\\networks_data_events\\Shells_Events\\shell_close",
    "Circuits\\networks_data_events\\SubShells_Events\\subshell_open",
    "Circuits\\networks_data_events\\SubShells_Events\\subshell_close",
    "Circuits\\networks_data_events\\SubShells_Events\\electron_add",
    "Circuits\\networks_data_events\\SubShells_Events\\electron_delete",
    "Circuits\\networks_data_events\\SubShells_Events\\electron_read",
    "Circuits\\networks_data_events\\SubShells_Events\\electron_change",
    "Circuits\\networks_data_events\\Vessels_Events\\vessel_open",
    "Circuits\\networks_data_events\\Vessels_Events\\vessel_close",
    "Circuits\\networks_data_events\\Reactions_Events\\Reaction_open",
    "Circuits\\networks_data_events\\Reactions_Events\\Reaction_close",
    "Circuits\\networks_Code_events\\Circuit_Events\\Circuit_Start",
    "Circuits\\networks_Code_events\\Circuit_Events\\Circuit_end",
    "Circuits\\networks_Code_events\\Branch_Events\\Branch_Start",
    "Circuits\\networks_Code_events\\Branch_Events\\Branch_end",
    "Circuits\\networks_Code_events\\Resistances_Events\\Resistance_Start",
    "Circuits\\networks_Code_events\\Resistances_Events\\Resistance_end",
    "Circuits\\networks_veto_events\\Veto_Events\\Veto_request",
    "Circuits\\networks_veto_events\\Veto_Events\\Veto_accepted",
    "Circuits\\networks_veto_events\\Veto_Events\\Veto_refused",
};

// The handler list of an event, or null after raising the error for a number outside 1 to 23.
List* event_list(const Value& event, const char* operation) {
  double n = event.num_or(0);
  // The upper bound is exclusive because fractions are cut later: 23.5 passes and becomes event
  // 23, while 0.5 is refused. A value that is not a number fails by its type.
  if (!event.is_number() || n < 1 || n >= kSystemEvents + 1) {
    raise_kv(
        20,
        "System event number out of range 1 to 23: " + std::string(trim_view(display_text(event))),
        operation);
    return nullptr;
  }
  List& lists = fw_table(runtime_state().sssys);
  size_t i = static_cast<size_t>(n);
  // The lists live in a framework table, so a short table or an entry that is no list is checked
  // for before indexing.
  if (i > lists.size() || !lists[i - 1].is_list()) {
    raise_kv(21, "System event list is missing", operation);
    return nullptr;
  }
  // This is a plain pointer into the shared table, to be used at once and fetched again after any
  // call that may change the tables.
  return lists[i - 1].list().get();
}

// Both ends are included. The entries carry the name of the network founded last, so a service
// server must register after its network is founded and before another one is.
void register_events(int first, int last) {
  Value type(KV_SERTYPE());
  for (int e = first; e <= last; ++e)
    KV_SYSADD(Value(e), Value(event_address(e)), type, sysmem(sm::kNetName));
}

}  // namespace

std::string_view event_address(int event) {
  // A number outside the table gives an empty view and raises nothing, unlike event_list.
  return event >= 1 && event <= kSystemEvents ? kEventAddresses[static_cast<size_t>(event) - 1]
                                              : std::string_view();
}

void KV_SYSON() { sysmem(sm::kSysWorkOn) = Value(true); }
void KV_SYSOFF() { sysmem(sm::kSysWorkOn) = Value(false); }
Value KV_SYSSTATUS() { return sysmem(sm::kSysWorkOn); }
void KV_SFON() { sysmem(sm::kSysFlag) = Value(true); }
void KV_SFOFF() { sysmem(sm::kSysFlag) = Value(false); }

// Entries are not checked for duplicates: the same handler added twice is called twice by one run.
void KV_SYSADD(const Value& event, const Value& address, const Value& type_number,
               const Value& network) {
  if (List* list = event_list(event, "KV_SYSADD"))
    list->push_back(Value::list_of({address, type_number, network, Value(active_server())}));
}

void KV_SYSDEL(const Value& event, const Value& address, const Value& type_number,
               const Value& network) {
  List* list = event_list(event, "KV_SYSDEL");
  if (!list) return;
  const std::string& addr = address.text_or_empty();
  const std::string& net_name = network.text_or_empty();
  // Address and network match as prefixes, with case and blanks significant: network "NET" also
  // removes entries of "NET2", and an empty text matches every entry. The types must both be
  // numbers and equal, so a type that is not a number removes nothing.
  std::erase_if(*list, [&](const Value& e) {
    const Value& type = field_of(e, handler::kType);
    return field_of(e, handler::kAddress).text_or_empty().starts_with(addr) && type.is_number() &&
           type_number.is_number() && type.num() == type_number.num() &&
           field_of(e, handler::kNetwork).text_or_empty().starts_with(net_name);
  });
}

// With system work off, a bad event number or no matching handler, the verdict is true, so the
// absence of handlers never refuses anything.
Value KV_SYSRUN(const Value& event) {
  bool verdict = true;
  if (!sysmem(sm::kSysWorkOn).logical_or(false)) return Value(verdict);
  if (!event_list(event, "KV_SYSRUN")) return Value(verdict);
  // Taken once, before any handler runs, so the whole run stays with one network. A server in no
  // network gives "", which matches only entries whose network is blank.
  std::string net_name = upper(trim_view(KV_GETNETNAME().text_or_empty()));
  // Handlers may add or remove entries: the list is looked up and recounted at every step.
  for (size_t i = 0;; ++i) {
    List* list = event_list(event, "KV_SYSRUN");
    if (!list || i >= list->size()) break;
    // The entry is held in its own Value, because the handler may change the list and a reference
    // into it could dangle.
    Value entry = (*list)[i];
    if (upper(trim_view(field_of(entry, handler::kNetwork).text_or_empty())) != net_name) continue;
    {
      // The scope covers just the call, so the handler runs as the server that registered it.
      ActiveServerScope caller(field_of(entry, handler::kServer).int_or(0));
      call_address(field_of(entry, handler::kAddress).text_or_empty());
    }
    // Each handler's answer replaces the one before, so the last that ran decides: false and then
    // true gives true. Setting the flag back keeps one handler's false from being read as the next
    // one's answer.
    verdict = sysmem(sm::kSysFlag).logical_or(true);
    KV_SFON();
  }
  return Value(verdict);
}

void KV_SRDATA() { register_events(1, 14); }
void KV_SRCODE() { register_events(15, 20); }
void KV_SRVETO() { register_events(21, 23); }

namespace {
const BuiltinProc kProcs[] = {
    {"KV_SYSON", wrap<KV_SYSON>()},         {"KV_SYSOFF", wrap<KV_SYSOFF>()},
    {"KV_SYSSTATUS", wrap<KV_SYSSTATUS>()}, {"KV_SYSADD", wrap<KV_SYSADD>()},
    {"KV_SYSDEL", wrap<KV_SYSDEL>()},       {"KV_SYSRUN", wrap<KV_SYSRUN>()},
    {"KV_SFON", wrap<KV_SFON>()},           {"KV_SFOFF", wrap<KV_SFOFF>()},
    {"KV_SRDATA", wrap<KV_SRDATA>()},       {"KV_SRCODE", wrap<KV_SRCODE>()},
    {"KV_SRVETO", wrap<KV_SRVETO>()},
};
}  // namespace

ProcTable system_events_procs() { return kProcs; }

}  // namespace kv
