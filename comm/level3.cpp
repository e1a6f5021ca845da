#include "comm/level3.h"

#include <tuple>

#include "base/dbf_table.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "comm/channels.h"
#include "comm/classes.h"
#include "comm/connections.h"
#include "comm/level3_hooks.h"
#include "comm/message_table.h"
#include "comm/objects.h"
#include "comm/protocol.h"
#include "comm/registration.h"
#include "comm/vetos.h"
#include "model/atoms.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "runtime/circuit_control.h"
#include "runtime/circuits.h"
#include "runtime/framework.h"
#include "runtime/visibility_levels.h"

namespace kv {

namespace {

// Before KV_ON the framework's table access raises the error and hands out an empty table.
List& sap_table() { return fw_table(process().publics.find("KV_SAP")); }

}  // namespace

void KV_DSAP(const Value& server, const Value& address, const Value& port) {
  Value rec = Value::new_list();
  rec.list()->assign({server, address, port});
  sap_table().push_back(std::move(rec));
}

std::optional<AccessPoint> find_access_point(const std::string& server) {
  for (const Value& rec : sap_table()) {
    // KV_SAP is a public variable, so an element may be something other than a record; such
    // elements are skipped.
    if (!rec.is_list()) continue;
    // The whole name must match here, unlike the prefix searches for channels and classes; of
    // several records for one server the first wins.
    if (exact_match(field_of(rec, sap::kServer).text_or_empty(), server))
      return AccessPoint{field_of(rec, sap::kAddress), field_of(rec, sap::kPort)};
  }
  return std::nullopt;
}

std::string read_vetopath() {
  platform::Result<platform::FileHandle> h = platform::file_open("VETOPATH.TXT", false);
  if (!h) return {};
  std::string text;
  char buf[4096];
  for (platform::Result<int64_t> n; (n = platform::file_read(*h, buf, sizeof buf)) && *n > 0;)
    text.append(buf, static_cast<size_t>(*n));
  platform::file_close(*h);
  return trim(text);
}

namespace {

void set_mode(int flag, int flag2, int flag3) {
  process().publics.set("KV_FLAG", Value(flag));
  process().publics.set("KV_FLAG2", Value(flag2));
  process().publics.set("KV_FLAG3", Value(flag3));
}

void untyped_vars(std::initializer_list<const char*> names) {
  for (const char* n : names) KV_NEWVAR(Value(n), Value(1), Value());
}

bool in_method() { return KV_CASMETHOD().logical_or(false); }

// The gateway reads a request as the data texts before its value, so a method's requests must
// all be written, in order: one that a refused lock kept out (the console line says so) is
// written again after a moment. The lock is another process's append, held for a moment; one
// held for two seconds is a run-time error, not a request quietly lost.
template <typename Send>
void to_gateway(const char* operation, Send send) {
  // Each try waits up to the lock patience for the lock, then a millisecond more.
  constexpr int kTries = static_cast<int>(2000 / (1 + kLockPatienceUs / 1000));
  for (int tries = 1;; ++tries) {
    const uint64_t before = message_table::unwritten_requests();
    send();
    if (message_table::unwritten_requests() == before) return;
    if (tries == kTries) {
      raise_kv(41, "The gateway's message table stayed locked; a request was not written",
               operation);
      return;
    }
    platform::sleep_ms(1);
  }
}

void send_data(const Value& data) {
  to_gateway("KV_CSD", [&] { KV_CSD(data); });
}
void send_value(const char* value) {
  to_gateway("KV_CSV", [&] { KV_CSV(Value(value)); });
}

Value vsl3(const char* member) { return KV_OOP2(Value(std::string("VSL3.") + member)); }

void select_mycon_and_connect() {
  KV_SCC(Value("DATA"), Value("K"), Value("P"), Value("MYCON"));
  to_gateway("KV_CCONNECT", [] { KV_CCONNECT(); });
}

// Keeps the layer's flag down while a method of VSL3 runs, so that its requests go to the
// gateway the level-2 way instead of back into the level-3 branches. The flag is up again however
// the method ends: an error unwinding to a handler that recovers must not leave the layer off.
class LayerOff {
 public:
  LayerOff() { sysmem(sm::kL3On) = Value(false); }
  ~LayerOff() { sysmem(sm::kL3On) = Value(true); }
  LayerOff(const LayerOff&) = delete;
  LayerOff& operator=(const LayerOff&) = delete;
};

void run_method(const char* call) {
  LayerOff off;
  KV_OOP2(Value(std::string("VSL3.") + call));
}

struct Method {
  const char* name;
  const char* code;
};
// The name becomes a resistance of branch B1 and so a method of VSL3; the code is the text that
// runs for it. KV_IPCLI walks this table twice, to create the resistances and to attach the code,
// so a new method needs only a row here and its procedure.
constexpr Method kB1[] = {{"CONNECT", "muzSLC1()"},        {"SENDDATA", "muzSLC2()"},
                          {"DATAARRIVAL", "muzSLC3()"},    {"CLOSE", "muzSLC4()"},
                          {"STARTUP", "muzSLC5()"},        {"SENDVETO", "muzSLC7()"},
                          {"NEW_CONNECTION", "muzSLC8()"}, {"LISTEN", "muzSLC10()"}};

}  // namespace

void KV_L3STARTUP() { KV_IPCLI(); }

void KV_IPCLI() {
  set_mode(1, 1, 1);
  KV_NEWATOM(Value("DATA"));
  KV_NEWSHELL(Value("K"));
  KV_NEWSUBSHELL(Value("S"));
  KV_NEWSUBSHELL(Value("P"));
  // Goes into subshell P, the one created last, which gives the address DATA, K, P, MYCON that
  // select_mycon_and_connect() selects.
  untyped_vars({"MYCON"});
  KV_NEWSUBSHELL(Value("D"));
  KV_NEWSUBSHELL(Value("F"));
  KV_NEWSHELL(Value("L"));
  KV_NEWSUBSHELL(Value("S"));
  // These variables become the attributes of VSL3, because MUZSLC9 defines the class with the path
  // "DATA:L:S". Renaming one means changing the "VSL3." member names used below too.
  untyped_vars({"Socket_Address", "Socket_Port", "DATASTR", "Feedback", "MultiSend"});

  set_mode(4, 3, 2);
  KV_SMSR(Value("CIRCUITS\\SYS_C1\\B1\\STARTUP"));
  KV_NEWCIRCUIT(Value("SYS_C1"));
  KV_NEWBRANCH(Value("B1"));
  KV_BPATO(Value(0));
  for (const Method& m : kB1) KV_NRESIS(Value(m.name));
  KV_NEWBRANCH(Value("B2"));
  KV_BPATO(Value(0));
  KV_NRESIS(Value("MAIN"));

  // KV_NEWCHANNEL and KV_CHTYPE do nothing unless this flag is 3, and with it the data calls in
  // the loop below fill in the channel's path.
  process().publics.set("KV_FLAG3", Value(3));
  KV_NEWVETO(Value("DATA_ARRIVAL"));
  KV_VTYPE(Value("GENERAL"));
  KV_NEWCIRCUIT(Value("SYS_C1"));
  KV_NEWBRANCH(Value("B1"));
  KV_NRESIS(Value("DATAARRIVAL"));
  for (auto [name, type, subshell] : {std::tuple{"MY_INPUT_CHANNEL", "Input", "S"},
                                      std::tuple{"MY_OUTPUT_CHANNEL", "Output", "D"}}) {
    // Must come before the other calls of the loop, which all complete the most recent channel.
    // The first pass gives DATA, K, S and the second DATA, K, D.
    KV_NEWCHANNEL(Value(name));
    KV_CHTYPE(Value(type));
    KV_NEWATOM(Value("DATA"));
    KV_NEWSHELL(Value("K"));
    KV_NEWSUBSHELL(Value(subshell));
  }

  process().publics.set("KV_FLAG3", Value(4));
  KV_NEWCONNECTION(Value("MYCON"));
  KV_CONTYPE(Value(1));
  KV_CONSET(Value("MY_INPUT_CHANNEL"), Value(1));
  KV_CONSET(Value("MY_OUTPUT_CHANNEL"), Value(2));
  // With the flag at 4 these three calls write the connection's address, fields 9 to 11.
  KV_NEWATOM(Value("DATA"));
  KV_NEWSHELL(Value("K"));
  KV_NEWSUBSHELL(Value("P"));
  // Position 8 is field 12, the variable name, and completes the address DATA, K, P, MYCON.
  KV_CONSET(Value("MYCON"), Value(8));
  KV_CONSERVER(Value("TCPIP"));

  for (const Method& m : kB1)
    KV_NEWR(Value(m.code), Value(std::string("Circuits\\SYS_C1\\B1\\") + m.name));
  KV_NEWR(Value("muzSLC9()"), Value("Circuits\\SYS_C1\\B2\\MAIN"));

  // Runs muzSLC9(), which defines VSL3. It has to be last: the class takes its attributes and
  // methods from the subshell and branch built above, and STARTUP runs at once.
  KV_CALLR(Value("Circuits\\SYS_C1\\B2\\MAIN"));
}

void MUZSLC1() {
  if (!in_method()) return;
  select_mycon_and_connect();
  // The order is fixed: the gateway takes the texts before a value as that request's data, so
  // address and port precede "CONNECT".
  send_data(vsl3("SOCKET_ADDRESS"));
  send_data(vsl3("SOCKET_PORT"));
  send_value("CONNECT");
}

void MUZSLC2() {
  if (!in_method()) return;
  send_data(vsl3("DATASTR"));
  send_value("SENDDATA");
}

void MUZSLC3() {}

void MUZSLC4() {
  // CLOSE is sent before the disconnect, while the connection it travels on is still in place.
  send_value("CLOSE");
  to_gateway("KV_CDISCONNECT", [] { KV_CDISCONNECT(); });
}

void MUZSLC5() {
  std::string path = read_vetopath();
  KV_SVSL(Value("2"));
  KV_SVSP(Value(path));
}

void MUZSLC7() {
  if (!in_method()) return;
  send_data(vsl3("DATASTR"));
  send_value("SENDVETO");
}

void MUZSLC8() {
  if (!KV_RTCON().logical_or(false)) return;
  platform::console_line("THERE ARE CONNECTION");
  KV_ACCCON();
}

void MUZSLC9() {
  // Comes first because defining the class also creates the object named VSL3, which the next
  // three calls address.
  KV_NCLASS(Value("VSL3"), Value(), Value("DATA:L:S"), Value("SYS_C1\\B1"));
  KV_OOP2(Value("VSL3.STARTUP()"));
  KV_OOP1(Value("VSL3.FEEDBACK"), Value(false));
  KV_OOP1(Value("VSL3.MULTISEND"), Value(false));
}

void MUZSLC10() {
  select_mycon_and_connect();
  send_data(vsl3("SOCKET_ADDRESS"));
  send_data(vsl3("SOCKET_PORT"));
  send_value("BIND");
  // Anything but a logical true counts as off, so each listen request states both settings
  // explicitly.
  send_value(vsl3("MULTISEND").logical_or(false) ? "MULTISENDON" : "MULTISENDOFF");
  send_value(vsl3("FEEDBACK").logical_or(false) ? "FEEDBACKON" : "FEEDBACKOFF");
}

Value KV_SSAP(const Value& server) {
  std::optional<AccessPoint> p = find_access_point(server.text_or_empty());
  if (!p) return Value(false);
  // Found values are left in the attributes of VSL3, where CONNECT and LISTEN read them; when no
  // access point is found the attributes keep their earlier values.
  KV_OOP1(Value("VSL3.SOCKET_ADDRESS"), p->address);
  KV_OOP1(Value("VSL3.SOCKET_PORT"), p->port);
  return Value(true);
}

void KV_STARTBIND() {
  if (!active_server_record()) return;
  if (!KV_SSAP(server_field(srv::kName)).logical_or(false)) return;
  // Off while LISTEN runs, as for the other services: once a connect has linked the server,
  // LISTEN's requests would otherwise go over the link instead of to the gateway.
  run_method("LISTEN()");
  // Reached only when the active server has an access point of its own and LISTEN has run;
  // otherwise the flag is left alone.
  sysmem(sm::kL3Link) = Value(true);
}

void KV_ENDBIND() {}

void KV_L3CON() { run_method("CONNECT()"); }
void KV_L3DIS() { run_method("CLOSE()"); }

void KV_L3SD(const Value& data) {
  LayerOff off;
  KV_OOP1(Value("VSL3.DATASTR"), data);
  KV_OOP2(Value("VSL3.SENDDATA()"));
}

void KV_L3SV(const Value& value) {
  LayerOff off;
  KV_OOP1(Value("VSL3.DATASTR"), value);
  KV_OOP2(Value("VSL3.SENDVETO()"));
}

namespace {
bool has_access_point(std::string_view server) {
  // More than a question: a true answer also loads the server's address and port into VSL3, ready
  // for a connect that follows.
  return KV_SSAP(Value(std::string(server))).logical_or(false);
}

}  // namespace

Level3Hooks level3_services() { return {has_access_point, KV_L3CON, KV_L3SV, KV_L3SD, KV_L3DIS}; }

namespace {

const BuiltinProc kProcs[] = {
    {"KV_L3STARTUP", wrap<KV_L3STARTUP>()}, {"KV_IPCLI", wrap<KV_IPCLI>()},
    {"MUZSLC1", wrap<MUZSLC1>()},           {"MUZSLC2", wrap<MUZSLC2>()},
    {"MUZSLC3", wrap<MUZSLC3>()},           {"MUZSLC4", wrap<MUZSLC4>()},
    {"MUZSLC5", wrap<MUZSLC5>()},           {"MUZSLC7", wrap<MUZSLC7>()},
    {"MUZSLC8", wrap<MUZSLC8>()},           {"MUZSLC9", wrap<MUZSLC9>()},
    {"MUZSLC10", wrap<MUZSLC10>()},         {"KV_DSAP", wrap<KV_DSAP>()},
    {"KV_SSAP", wrap<KV_SSAP>()},           {"KV_STARTBIND", wrap<KV_STARTBIND>()},
    {"KV_ENDBIND", wrap<KV_ENDBIND>()},     {"KV_L3CON", wrap<KV_L3CON>()},
    {"KV_L3DIS", wrap<KV_L3DIS>()},         {"KV_L3SD", wrap<KV_L3SD>()},
    {"KV_L3SV", wrap<KV_L3SV>()},
};
}  // namespace

ProcTable level3_procs() { return kProcs; }

}  // namespace kv
