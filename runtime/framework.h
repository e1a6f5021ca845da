// Framework state and servers: KV_ON creates every public table and scalar of the framework and
// the system-memory record; KV_NEWSERVER creates a server and makes it active. Records are
// positional lists; the field numbers below are the ones other code and KV_CONSET address.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// Fields of a KV_SERVERS record.
namespace srv {
enum : int {
  kName = 1,       // text, as passed
  kType = 2,       // text, as passed; meaning looked up by name
  kEigen = 3,      // eigenvalue text
  kAtomCount = 4,  // fields 4 to 15: per-server counters, raised before each new record
  kShellCount = 5,
  kSubshellCount = 6,
  kElectronCount = 7,  // last electron number issued
  kVesselCount = 8,
  kReactionCount = 9,
  kCircuitCount = 10,
  kBranchCount = 11,
  kResistanceCount = 12,
  kVetoCount = 13,
  kChannelCount = 14,
  kConnectionCount = 15,
  kShutdown = 16,      // logical, set by KV_SHUTDOWN, never cleared
  kRestart = 17,       // logical, cleared by the firing loop
  kDirection = 18,     // firing direction 1 to 4
  kWorkCircuit = 19,   // position in KV_CIRCUITS, 0 none
  kWorkBranch = 20,    // position in KV_BRANCHES, 0 none
  kInputChannel = 21,  // name of the input channel
  kAccepted = 22,      // connection accepted
  kReceiveVeto = 23,
  kSendVeto = 24,     // set, never read
  kRequestKind = 25,  // 1 connect, 2 data, 3 value
  kValueReceived = 26,
  kLastMessage = 27,    // last record of the message table read
  kConnectRecord = 28,  // record number of the connect request being handled
  kConnectionIds = 29,  // list of numbers
  kConnectionId = 30,
  kFirstPoll = 31,   // logical, true until the first poll of the message table
  kStartupRes = 32,  // address of the start-up resistance
  kClassCount = 33,
  kObjectCount = 34,
  kWithObject = 35,    // object of the current WITH block
  kWithObjectNo = 36,  // set, never read
  kMethodRunning = 37,
  kMethodObject = 38,
  kFields = 38,
};
}  // namespace srv

// Fields of the system-memory record KV_SYSMEM.
namespace sm {
enum : int {
  kAtomName = 1,  // selected atom name
  kShellName = 2,
  kSubshellName = 3,
  kDomain = 4,  // list of positions in KV_VARS
  kElementCursor = 5,
  kOpenList = 6,  // name of the open named list
  kVdfName = 7,   // name of the open virtual data file
  kNextArea = 8,  // work area for the next opening of a virtual data file
  kVdfFields = 9,
  kVdfDetailAtom = 10,
  kVdfDetailShell = 11,
  kVdfDetailSubshell = 12,
  kVdfCursor = 13,
  kVdfCount = 14,
  kVdfDataAtom = 15,
  kVdfDataShell = 16,
  kVdfDataSubshell = 17,
  kVdfFound = 18,
  kVdfCondition = 19,
  kFiringCircuit = 20,  // name of the circuit being fired
  kFiringBranch = 21,
  kFiringRes = 22,
  kConnection = 23,  // position in KV_CONNECTIONS
  kTargets = 24,     // names of the target servers of the current exchange
  kPeerName = 25,
  kPeerType = 26,
  kPeerEigen = 27,
  kLevel = 28,  // visibility level
  kSharedDir = 29,
  kSysWorkOn = 30,
  kNewNetType = 31,
  kNetName = 32,
  kSysFlag = 33,    // the verdict event handlers leave
  kDataStart = 34,  // start procedures of a network server: data services
  kCodeStart = 35,
  kVetoStart = 36,
  kSuperStart = 37,
  kSavedAlias = 38,  // work area selected when the message check began
  kSavedRecord = 39,
  kSharedOpen = 40,
  kSharedAlias = 41,
  kCheckRunning = 42,  // code bindings restore the saved work area before they run
  kL3On = 43,
  kL3Link = 44,
  kVesselAtoms = 45,
  kVesselCursor = 46,
  kRVessels = 47,  // the active reaction's item names by kind
  kRAtoms = 48,
  kRShells = 49,
  kRSubshells = 50,
  kRVesselCursor = 51,
  kRAtomCursor = 52,
  kRShellCursor = 53,
  kRSubshellCursor = 54,
  kFields = 54,
};
}  // namespace sm

// Number of system events, each with its list of handlers in KV_SSSYS.
inline constexpr int kSystemEvents = 23;

// Access for the framework's own code. Each raises a run-time error when KV_ON has not run.
List& fw_table(Value* slot);
// Tells what is kept of the framework's tables (the firing loop's view of them) that one of them
// changed other than by a variable's write: a record appended, removed or changed in place, or
// a table handed out for such changes. The framework's tables are public variables watched for
// writes (Publics::watch); this raises the same count.
void note_table_write();
List& servers();
// KV_RESISTANCES, the code bindings, and KV_RES, the resistances of the branches, handed out for
// changes in place: what the binding index and the firing loop keep of them is looked at anew.
// Code that changes a record in place takes the table through these for each change; code that
// only reads or appends uses fw_table().
List& binding_table();
List& circuits();
List& branches();
List& resistance_table();
List& idle_entries();
Value& sysmem(int field);
// KV_AS and the three mode variables, read as numbers.
int64_t active_server();
void set_active_server(int64_t n);
int64_t kv_flag();
int64_t kv_flag2();
int64_t kv_flag3();
bool kv_visible();
// Keeps the active server of its construction (and makes `server` active, when given) and
// makes the kept one active again when the scope ends, by a return or by an error unwinding
// through it, so that a handler that recovers finds the server it left. KV_ON must have run.
class ActiveServerScope {
 public:
  ActiveServerScope() : saved_(active_server()) {}
  explicit ActiveServerScope(int64_t server) : saved_(active_server()) {
    set_active_server(server);
  }
  ~ActiveServerScope();
  ActiveServerScope(const ActiveServerScope&) = delete;
  ActiveServerScope& operator=(const ActiveServerScope&) = delete;

 private:
  int64_t saved_;
};
// The active server's record, or null while no server exists.
const Value* active_server_record();
// A field of the active server's record; the caller guarantees a server exists.
Value& server_field(int field);
// Raises the active server's counter in `field` by one and returns the new count.
int64_t raise_counter(int field);
// Position (from 1) in `table` of the active server's most recent record of a kind: the last
// whose field `server_field` is the active server and whose field `number_field` equals the
// server's counter in `count_field`. 0 when no server is active or none matches.
size_t most_recent_record(const List& table, int count_field, int server_field, int number_field);

// Field n of a record (a list value), or a shared empty value when out of range.
const Value& field_of(const Value& record, int n);

// Shows a new record on the text console when KV_VISIBLE is true: colours "BG+/RB", clear, the
// title, two empty lines, then each label followed by its value; waits for one key.
void trace_screen(std::string_view title,
                  std::initializer_list<std::pair<std::string_view, Value>> lines);
// The same screen for callers whose lines vary in number: `lines` are written as they are
// (title and empty lines included), then one key is awaited. Nothing when KV_VISIBLE is false.
void trace_screen_lines(const std::vector<std::string>& lines);

// Raises the run-time error of a framework operation (subsystem "KV").
Value raise_kv(int subcode, std::string description, std::string operation = {});

}  // namespace kv
