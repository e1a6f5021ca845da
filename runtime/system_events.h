// The 23 system events of a network: service servers register handler entries for them in
// KV_SSSYS, and KV_SYSRUN fires the handlers of an event, each as its own server, collecting
// their verdict through the system flag (KV_SYSMEM field 33).
#pragma once

#include <string_view>

#include "base/value.h"
#include "kv/operations.h"

namespace kv {

// Fields of a handler entry in one of KV_SSSYS's 23 lists.
namespace handler {
enum : int {
  kAddress = 1,  // address of the handler's code binding
  kType = 2,     // type number of the registering server
  kNetwork = 3,  // network name when registered (KV_SYSMEM field 32)
  kServer = 4,   // registering server, position in KV_SERVERS
};
}  // namespace handler

// The fixed handler address of an event, 1 to 23.
std::string_view event_address(int event);

void KV_SYSON();
void KV_SYSOFF();
Value KV_SYSSTATUS();
// Events outside 1 to 23 are a run-time error (subsystem "KV").
void KV_SYSADD(const Value& event, const Value& address, const Value& type_number,
               const Value& network);
// Removes every entry whose address and network name begin with the given ones (case and
// blanks kept; an empty text matches all) and whose type number equals the given one.
void KV_SYSDEL(const Value& event, const Value& address, const Value& type_number,
               const Value& network);
// Fires the handlers registered under the active server's network while the system work is
// on; the verdict is the system flag as the last handler left it (true when none ran).
Value KV_SYSRUN(const Value& event);
void KV_SFON();
void KV_SFOFF();
// Register the active server's handlers for events 1 to 14, 15 to 20 and 21 to 23.
void KV_SRDATA();
void KV_SRCODE();
void KV_SRVETO();

}  // namespace kv
