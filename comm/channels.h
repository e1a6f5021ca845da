// Channels: named subshells of a server's data model. The server's input channel is where data
// sent by other servers is stored as data blocks; opening a channel loads its subshell so that
// the program reads what arrived from the domain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/value.h"
#include "kv/operations.h"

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

// Creates a channel of the active server in the veto and channel section (KV_FLAG3 = 3).
void KV_NEWCHANNEL(const Value& name);
// Sets the type of the active server's most recent channel, in that section.
void KV_CHTYPE(const Value& type);

// Makes the named channel the active server's input channel (stored as given).
void KV_SICH(const Value& name);
// Selects and loads the subshell of the active server's first channel whose name begins with
// the given one (upper-cased, untrimmed; empty takes the first). False, changing nothing, when
// no channel of the active server matches.
Value KV_OPCH(const Value& name);
// Writes the loaded subshell's public variables back and empties the domain.
void KV_CLOSECH();
// Deletes every electron of the domain, data blocks included, and empties the domain.
void KV_CLEARCH();

// Position (from 1) in KV_CHANNELS of the active server's most recent channel, or 0.
size_t most_recent_channel();

// Stores `data` as a "DATA_BLOCK" electron (type 2) in the input channel of `server`: the
// server's first channel whose name begins with its input channel name (its first channel when
// none is set), in that server's own subshell of the channel's path. Raises the server's
// electron counter only when something is stored; true then.
bool store_data_block(int64_t server, const Value& data);

}  // namespace kv
