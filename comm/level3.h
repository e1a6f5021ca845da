// The level-3 socket layer: service access points (which server is reached at which socket
// address and port) and the shared directory the layer reads from "VETOPATH.TXT".
#pragma once

#include <optional>
#include <string>

#include "base/value.h"

namespace kv {

// Fields of a KV_SAP record.
namespace sap {
enum : int { kServer = 1, kAddress = 2, kPort = 3, kFields = 3 };
}  // namespace sap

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
