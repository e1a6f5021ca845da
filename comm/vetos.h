// Vetos: named entry points of a server, each bound to one resistance by circuit, branch and
// resistance name. A request to a server fires its receive veto; a value fires the veto it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// KV_VETOS record fields.
namespace veto {
enum : int {
  kServer = 1,  // position of the owning server in KV_SERVERS
  kNumber = 2,  // number within the server (its veto count once raised)
  kName = 3,
  kType = 4,  // stored, never read
  kCircuit = 5,
  kBranch = 6,
  kResistance = 7,
  kFields = 7,
};
}  // namespace veto

List& veto_table();

// Position (from 1) in KV_VETOS of the active server's most recent veto, or 0.
size_t most_recent_veto();

// The last veto of `server`, in table order, whose name begins with `prefix` (upper-cased, not
// trimmed; an empty prefix takes the server's last veto). 0 when there is none.
size_t last_veto_with_prefix(int64_t server, std::string_view prefix);

// Fires the veto at `position` in KV_VETOS: its server is active while the resistance it names
// runs through KV_CALLR, and the active server is restored afterwards (also when the code
// raises). A veto without circuit, branch or resistance name fires nothing.
void fire_veto(size_t position);

}  // namespace kv
