// Level 2 of the connection protocol: the requests the active server writes to the shared
// message table, accepting and refusing a connect request, and the handlers of the messages
// that the message check reads for a server.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "kv/operations.h"

namespace kv::message_table {

// Each opens the message table, writes one record per target under a lock of the whole file
// (a refused lock writes "Lock Process Failed" and that target gets nothing), and closes it.
void write_connects(const std::vector<Value>& targets);
void write_values(const std::vector<Value>& targets, const Value& value);
void write_data(const std::vector<Value>& targets, const Value& data);
void write_disconnects(const std::vector<Value>& targets);

// While one lives, the requests written leave the message table open for the next one, and it
// closes as the last batch ends: requests written in a row cost one open of the table. Each is
// still appended under a lock of the whole file of its own, released as it is written, so that
// every reader sees the appends one by one, as ever. For a program that writes several requests
// at once with nothing between them that opens another shared file (an open of one selects the
// message table meanwhile).
class RequestBatch {
 public:
  RequestBatch();
  ~RequestBatch();
  RequestBatch(const RequestBatch&) = delete;
  RequestBatch& operator=(const RequestBatch&) = delete;
};

// How many requests were not written since KV_ON: a lock refused after the table helper's
// moment of patience (reported by the console line) or an append abandoned on the error path. A
// program that must not lose a request compares this before and after sending and sends again.
uint64_t unwritten_requests();
// The targets of the last write that got nothing, in order: what to send to again.
const std::vector<Value>& refused_targets();

// Installs the handlers of connect, value, data and disconnect messages in the message check
// (runtime/message_check.h); the framework's opening calls it once.
void install_message_handlers();

// Answer the connect request being handled (server field 28).
void accept();
void refuse();

// Makes the sender of a value or data message the one the active server answers, as the
// handlers of those messages do: for a server that takes such a message from the table itself.
void note_sender(const Value& sender, int64_t id);

// The connection id the active server uses for a target: the id of its own connect request
// to that target or of the message it last took from it; else its current id (field 30).
int64_t id_for(const Value& target);

}  // namespace kv::message_table
