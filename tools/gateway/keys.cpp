/*
 * Loads, looks up and creates CURVE keys. Reading goes step by step: the secret file's mode, its
 * key, the public key derived from it, then the peers file line by line. The first failure sets
 * the error text and returns nullopt, so a caller gets a complete key set with at least one peer
 * or nothing.
 */
#include "tools/gateway/keys.h"

#include <sys/stat.h>
#include <zmq.h>

#include <fstream>
#include <sstream>

namespace kvgw {

namespace {

constexpr size_t kZ85Key = 40;

// The length is checked first because decoding turns 5 characters into 4 bytes: 40 fill the
// 32-byte buffer exactly, and a longer text would run past it.
bool is_z85_key(const std::string& k) {
  if (k.size() != kZ85Key) return false;
  uint8_t raw[32];
  return zmq_z85_decode(raw, k.c_str()) != nullptr;
}

std::optional<std::string> read_text(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

// Endpoints are compared as text, so a host name does not match its own IP address. A lone peer's
// key is returned even when that peer is listed with a different endpoint.
std::optional<std::string> CurveKeys::server_key_for(const std::string& endpoint) const {
  for (const KnownPeer& p : peers)
    if (!p.endpoint.empty() && p.endpoint == endpoint) return p.public_key;
  if (peers.size() == 1) return peers[0].public_key;
  return std::nullopt;
}

bool CurveKeys::knows(const std::string& public_key) const {
  for (const KnownPeer& p : peers)
    if (p.public_key == public_key) return true;
  return false;
}

std::optional<CurveKeys> read_curve_keys(const std::string& secret_file,
                                         const std::string& peers_file, std::string* error) {
  struct stat st {};
  if (stat(secret_file.c_str(), &st) != 0) {
    *error = "cannot read " + secret_file;
    return std::nullopt;
  }
  // Any group or other bit refuses the file: 0640 leaves 040 after the mask, 0600 leaves 0.
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    *error = secret_file + " may be read by others than its owner (chmod 600 it)";
    return std::nullopt;
  }
  std::optional<std::string> secret = read_text(secret_file, error);
  if (!secret) return std::nullopt;
  CurveKeys keys;
  keys.secret_key = trimmed(*secret);
  if (!is_z85_key(keys.secret_key)) {
    *error = secret_file + " holds no Z85 secret key";
    return std::nullopt;
  }
  char pub[kZ85Key + 1];
  if (zmq_curve_public(pub, keys.secret_key.c_str()) != 0) {
    *error = "this libzmq has no CURVE";
    return std::nullopt;
  }
  keys.public_key = pub;

  std::optional<std::string> list = read_text(peers_file, error);
  if (!list) return std::nullopt;
  std::istringstream lines(*list);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    // Blank and comment lines count too, so the number in an error matches what an editor shows.
    ++n;
    // Z85 uses '#', so only whole lines are comments.
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    KnownPeer p;
    std::string extra;
    // A missing word leaves its string empty: a key alone gives an empty endpoint, while a third
    // word fills extra and refuses the line.
    words >> p.public_key >> p.endpoint >> extra;
    if (!is_z85_key(p.public_key) || !extra.empty()) {
      *error =
          peers_file + ":" + std::to_string(n) + ": not a public key and an optional host:port";
      return std::nullopt;
    }
    keys.peers.push_back(std::move(p));
  }
  if (keys.peers.empty()) {
    *error = peers_file + " lists no peer";
    return std::nullopt;
  }
  return keys;
}

std::optional<std::string> write_key_pair(const std::string& secret_file, std::string* error) {
  char pub[kZ85Key + 1], sec[kZ85Key + 1];
  if (zmq_curve_keypair(pub, sec) != 0) {
    *error = "this libzmq has no CURVE";
    return std::nullopt;
  }
  // Created owner-only before the key is written, so no other reader ever sees it.
  std::ofstream(secret_file, std::ios::trunc).close();
  // The stream above is not checked; if it could not create the file, chmod finds none and fails
  // here.
  if (chmod(secret_file.c_str(), S_IRUSR | S_IWUSR) != 0) {
    *error = "cannot create " + secret_file;
    return std::nullopt;
  }
  // Truncating an existing file keeps its mode, so the 0600 just set still holds when the key goes
  // in.
  std::ofstream s(secret_file, std::ios::trunc);
  s << sec << '\n';
  std::ofstream p(secret_file + ".pub", std::ios::trunc);
  p << pub << '\n';
  // Written text may sit in the stream's buffer, so an error such as a full disk may not show
  // until the flush.
  if (!s.flush() || !p.flush()) {
    *error = "cannot write " + secret_file;
    return std::nullopt;
  }
  return std::string(pub);
}

}  // namespace kvgw
