// CURVE keys of a gateway, read from files named on its command line. A key is 40 characters
// of Z85 text. The secret key file holds this gateway's secret key; the peers file holds the
// public keys of the gateways it trusts, one a line, each optionally followed by the
// "host:port" it binds (a line beginning with '#' is a comment).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvgw {

struct KnownPeer {
  std::string public_key;  // Z85
  std::string endpoint;    // "host:port" the peer binds, empty when not given
};

struct CurveKeys {
  std::string public_key;  // Z85, derived from the secret key
  std::string secret_key;  // Z85
  std::vector<KnownPeer> peers;

  // The key to expect from the gateway bound at "host:port": the peer listed with that
  // endpoint, else the only peer listed; nullopt when neither.
  std::optional<std::string> server_key_for(const std::string& endpoint) const;
  bool knows(const std::string& public_key) const;
};

// A public key's first 8 characters, enough to tell keys apart in a log line.
std::string fingerprint(const std::string& public_key);

// Reads both files. A failure gives nullopt and one line in `error`: a missing or malformed
// file, or a secret key file that others than its owner may read.
std::optional<CurveKeys> read_curve_keys(const std::string& secret_file,
                                         const std::string& peers_file, std::string* error);

// Writes a new key pair: the secret key to `secret_file` (mode 0600) and the public key to
// `secret_file` + ".pub". Each is written to a new file in the same folder, owner-only from its
// first byte, and then put in place whole: no reader ever sees part of a key, nor the secret
// key readable by others. A symbolic link at either path is refused, never followed; an
// existing file is refused unless `replace`. Returns the public key, or nullopt with `error`
// set (and neither file changed when the refusal came before writing).
std::optional<std::string> write_key_pair(const std::string& secret_file, std::string* error,
                                          bool replace = false);

}  // namespace kvgw
