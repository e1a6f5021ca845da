// Server types: the type text given to KV_NEWSERVER names the server's role in a network. The
// text, trimmed and upper-cased, is compared in full with a fixed table; its row is the number.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

namespace server_type {
enum : int {
  kOther = 0,  // any text not in the table
  kProcedure = 1,
  kClass = 2,
  kSlave = 3,
  kMaster = 4,
  kNetwork = 5,
  kConnection = 6,
  kData = 7,
  kCode = 8,
  kVeto = 9,
  kSuperData = 10,
  kSuperCode = 11,
  kSuperVeto = 12,
  kKorvant = 13,
};
}  // namespace server_type

// The type number of a type text, 0 when no row matches.
int server_type_number(std::string_view type_text);

}  // namespace kv
