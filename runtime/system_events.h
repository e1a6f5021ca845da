// The 23 system events of a network: service servers register handler entries for them in
// KV_SSSYS, and KV_SYSRUN fires the handlers of an event, each as its own server, collecting
// their verdict through the system flag (KV_SYSMEM field 33).
#pragma once

#include <string_view>

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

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

}  // namespace kv
