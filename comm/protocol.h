// The connection protocol: connect, send a value, send data and disconnect, from the active
// server to the targets of the selected connection. At level 1 requests are delivered at once
// inside the process; at level 2 they are records of the shared message table that each
// target's message check handles; with the level-3 layer on, targets with a service access
// point are reached through it.
#pragma once

#include "base/value.h"
#include "kv/operations.h"

namespace kv {

// Selects the first connection (of any server, in table order) whose address fields each begin
// with the given text (upper-cased, untrimmed; an empty text matches anything). False, leaving
// the selection as it was, when none matches.
Value KV_SCC(const Value& atom, const Value& shell, const Value& subshell, const Value& variable);
// Connects to the selected connection's targets; the selection must have been made.
void KV_CCONNECT();
// Send a value (the name of a target's veto) or data (a text stored in the target's input
// channel). False without sending when the connection is not accepted (level 1); otherwise
// nothing.
Value KV_CSV(const Value& value);
Value KV_CSD(const Value& data);
void KV_CDISCONNECT();

// For a receive veto handling a connect request: accept or refuse it.
void KV_ACCCON();
void KV_REFCON();
// True at level 2; at level 1 whether the active server's connection was accepted.
Value KV_CONACC();

void KV_RECVETO(const Value& name);
void KV_SENVETO(const Value& name);
// What the request being handled is: a connect, data or a value.
Value KV_RTCON();
Value KV_RTSD();
Value KV_RTSV();
// The value received (also at level 2: the handling of a value message sets it).
Value KV_RVNAME();
// Name, type and eigenvalue of the peer: the connecting server.
Value KV_GSSNAME();
Value KV_GSSTYPE();
Value KV_GSSEV();
// The shared directory.
void KV_SVSP(const Value& path);
Value KV_GVSP(const Value& ignored);

// Kept for programs that call them; they do nothing.
void KV_SIC(const Value& ignored);
void KV_CBT();
void KV_CET();
void KV_CSIC();
void KV_CSOC();
void KV_CCPF(const Value& a, const Value& b, const Value& c);
void KV_CCGF(const Value& a, const Value& b, const Value& c);
void KV_GVDEC();

}  // namespace kv
