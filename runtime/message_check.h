// The message check KV_CVSER: at level 2 it reads at most one new record of the message table
// per call for the active server and hands it to the handler of its kind. The connection
// protocol installs the four handlers; a kind with no handler is left alone like any record
// that is not for this server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// A record of the message table as the check read it.
struct Message {
  int64_t record = 0;  // its number in the table, from 1
  // The fields as read, blank padded to the file's widths.
  std::string op_code, r1, r2, r3, r4, r5;
  // The connection id: the number KV_R4 shows, leading blanks skipped (0 when none).
  int64_t id = 0;
};

// Which handler a record goes to. The check has already tested what each kind needs.
enum class MessageKind : int {
  kConnect = 1,     // OP_CODE "1", KV_R4 addressed to the server
  kValue = 2,       // OP_CODE "2", KV_R2 addressed to the server, id known (KV_VSL2ICA)
  kData = 3,        // OP_CODE "3", likewise
  kDisconnect = 4,  // OP_CODE "4", likewise
};

// A handler is called with the message table open, selected and on the message's record, and
// the active server the one the message is for. Before it fires any code it must close the
// shared file (leave_message_table), and before it uses the table again it must come back
// (return_to_message). Whatever it leaves open, the check closes after it returns.
using MessageHandler = void (*)(const Message& message);

// Installs the handler of a kind and returns the one it replaces (tests put it back); null
// leaves that kind alone.
MessageHandler swap_message_handler(MessageKind kind, MessageHandler handler);
// The framework's opening installs the protocol layer's handlers once (comm/message_table.h).

// For handlers. Closes the shared file (KV_CVFILE), so that fired code may open one.
void leave_message_table();
// Opens the message table again (KV_OVFILE) and goes to the message's record. False when the
// opening was abandoned through the error path; the table is then closed.
bool return_to_message(const Message& message);
// For a handler that fired code and fires more before it uses the table again: what
// return_to_message and then leave_message_table do, answering as the first. Where the handle
// the last close kept shows the table as that close left it (DbfTable::unchanged_since_close),
// the table is not opened, only its work area selected as that pair leaves it.
bool pass_by_message(const Message& message);
// Marks the current record of the open shared file deleted under a lock of that record, and
// releases the lock; a refused lock writes "Lock Process Failed" to the console and leaves the
// record as it is. Answers whether it was marked.
bool delete_current_record();
// The same, then leaves the message table (leave_message_table); the close releases the record
// lock with the table, and what the deletion met is raised once the table is left.
bool delete_current_record_and_leave();

// Addressed to a server: the target text, trimmed and upper-cased, begins with the server's
// name, trimmed and upper-cased.
bool addressed_to(std::string_view target, std::string_view server_name);
// The number a KV_R4 text shows, leading blanks skipped; 0 when it shows none.
int64_t message_id(std::string_view r4);

// Reads one new record for the active server and dispatches it; returns at once unless the
// level is 2 (runtime/visibility_levels.h holds the entry the firing loop calls).
void check_messages();

}  // namespace kv
