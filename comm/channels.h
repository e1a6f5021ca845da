// Channels: named subshells of a server's data model. The server's input channel is where data
// sent by other servers is stored as data blocks; opening a channel loads its subshell so that
// the program reads what arrived from the domain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// KV_CHANNELS record fields.
namespace channel {
enum : int {
  kServer = 1,  // position of the owning server in KV_SERVERS
  kNumber = 2,  // number within the server (its channel count once raised)
  kName = 3,
  kType = 4,  // stored, never read
  kAtom = 5,
  kShell = 6,
  kSubshell = 7,
  kFields = 7,
};
}  // namespace channel

List& channel_table();

// Position (from 1) in KV_CHANNELS of the active server's most recent channel, or 0.
size_t most_recent_channel();

// Stores `data` as a "DATA_BLOCK" electron (type 2) in the input channel of `server`: the
// server's first channel whose name begins with its input channel name (its first channel when
// none is set), in that server's own subshell of the channel's path. Raises the server's
// electron counter only when something is stored; true then.
bool store_data_block(int64_t server, const Value& data);

}  // namespace kv
