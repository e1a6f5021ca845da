// The level-3 socket layer: requests for servers on other machines become requests to the
// socket gateway, the server TCPIP on the shared directory. KV_SVSL("3") makes the layer's
// definitions in the active server (KV_L3STARTUP); its class VSL3 holds the socket address, port,
// text and switches and its methods write the gateway's requests. Service access points say
// which server is reached at which socket address and port.
#pragma once

#include <optional>
#include <string>

#include "base/value.h"
#include "comm/level3_hooks.h"
#include "kv/operations.h"

namespace kv {

// Fields of a KV_SAP record.
namespace sap {
enum : int { kServer = 1, kAddress = 2, kPort = 3, kFields = 3 };
}  // namespace sap

// Runs KV_IPCLI.
void KV_L3STARTUP();
// Makes the level-3 definitions in the active server (data model DATA, circuit SYS_C1, the
// veto DATA_ARRIVAL, the channels MY_INPUT_CHANNEL and MY_OUTPUT_CHANNEL, the connection MYCON
// to TCPIP, the methods' code) and fires Circuits\SYS_C1\B2\MAIN, which defines the class VSL3.
// Leaves the definition mode at KV_FLAG 4, KV_FLAG2 3, KV_FLAG3 4.
void KV_IPCLI();

// The code of the layer's resistances; those that need VSL3's attributes act only in a method.
void MUZSLC1();   // CONNECT: connect to MYCON, send address, port and "CONNECT"
void MUZSLC2();   // SENDDATA: send DATASTR and "SENDDATA"
void MUZSLC3();   // DATAARRIVAL: nothing
void MUZSLC4();   // CLOSE: send "CLOSE" and disconnect
void MUZSLC5();   // STARTUP: level 2 on the directory named by VETOPATH.TXT
void MUZSLC7();   // SENDVETO: send DATASTR and "SENDVETO"
void MUZSLC8();   // NEW_CONNECTION: accept a connect request
void MUZSLC9();   // MAIN: define VSL3, run its STARTUP, switches off
void MUZSLC10();  // LISTEN: connect to MYCON, send address, port, "BIND" and the switches

// True when the server name has a service access point; then VSL3's SOCKET_ADDRESS and
// SOCKET_PORT hold its address and port. The active server must have the object VSL3.
Value KV_SSAP(const Value& server);
// Listens for remote connections when the active server's own name has a service access
// point (field 44 then true); otherwise nothing. LISTEN runs with field 43 false, as the
// services below do, so its requests reach the gateway even while a connect has linked.
void KV_STARTBIND();
void KV_ENDBIND();
// The level-3 services of the protocol: each runs VSL3's method with field 43 false, so the
// method's own requests take the level-2 path to the gateway.
void KV_L3CON();
void KV_L3DIS();
void KV_L3SD(const Value& data);
void KV_L3SV(const Value& value);
// Those services as the protocol's hooks, which the framework's opening installs.
Level3Hooks level3_services();

// Appends a service access point: server name, socket address and port, stored as given.
void KV_DSAP(const Value& server, const Value& address, const Value& port);

struct AccessPoint {
  Value address;
  Value port;
};
// The first access point whose server name is an exact match (trimmed, case ignored), or
// nullopt, also while the table is empty.
std::optional<AccessPoint> find_access_point(const std::string& server);

// The shared directory named by "VETOPATH.TXT" in the working directory: its whole content,
// trimmed (a trailing tab or line end stays); empty when the file is missing.
std::string read_vetopath();

}  // namespace kv
