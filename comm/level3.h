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
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// Fields of a KV_SAP record.
namespace sap {
enum : int { kServer = 1, kAddress = 2, kPort = 3, kFields = 3 };
}  // namespace sap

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

// Those services as the protocol's hooks, which the framework's opening installs.
Level3Hooks level3_services();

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
