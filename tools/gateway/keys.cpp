/*
 * Loads and creates the CURVE keys a gateway uses. Reading goes through read_curve_keys, which
 * checks the secret file's mode, derives the public key from the secret and parses the peer list,
 * stopping at the first fault with one line in `error`. The resulting CurveKeys then answers which
 * key to expect from an endpoint and whether a key is known. Writing goes through write_key_pair,
 * which clears both paths with may_write before put_file places each file whole.
 */
#include "tools/gateway/keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kvgw {

namespace {

constexpr size_t kZ85Key = 40;

bool is_z85_key(const std::string& k) {
  // 40 characters decode to exactly 32 bytes (5 to 4), so this check keeps the decode inside
  // `raw`.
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
  // An empty file gives an empty string, not nullopt; the callers refuse it later as holding no
  // key or no peer.
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether `path` may take a new key: nothing there, or with `replace` a regular file.
bool may_write(const std::string& path, bool replace, std::string* error) {
  struct stat st {};
  // lstat looks at the link itself, so even a dangling link is found and refused below.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *error = path + " is a symbolic link: not followed, nothing written";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file: nothing written";
    return false;
  }
  if (!replace) {
    *error = path + " exists: nothing written (--replace writes a new key over it)";
    return false;
  }
  return true;
}

// Writes `bytes` to a new file beside `path` that has `mode` from its creation (mkostemp makes
// it 0600 with O_EXCL, so it is nobody else's file), syncs it, and puts it in place: renamed
// over the old file with `replace`, else linked, which fails when a file appeared meanwhile.
// Neither follows a link at `path`.
bool put_file(const std::string& path, const std::string& bytes, mode_t mode, bool replace,
              std::string* error) {
  std::string tmp = path + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  // fchmod ignores the umask, so `mode` must already have it applied.
  bool ok = fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // Interrupted before writing anything: `done` is unchanged, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // Synced before it gets its final name, so that name does not come to stand for unwritten
  // contents after a crash.
  ok = ok && fsync(fd) == 0;
  // Saved here because close and unlink may overwrite errno before the message is built.
  int err = errno;
  close(fd);
  if (ok) {
    ok = replace ? rename(tmp.c_str(), path.c_str()) == 0 : link(tmp.c_str(), path.c_str()) == 0;
    err = errno;
  }
  // A successful link leaves the file under two names, so the temporary one goes; a successful
  // rename has already used it up.
  if (!ok || !replace) unlink(tmp.c_str());
  if (!ok) {
    *error = "cannot write " + path + ": " + std::strerror(err);
    return false;
  }
  // The new name survives a crash only once the folder holds it.
  std::string folder = path.find('/') == std::string::npos
                           ? std::string(".")
                           : path.substr(0, std::max<size_t>(path.rfind('/'), 1));
  // For "/gw.key" the slash is at 0 and max keeps one character, giving "/". A failure here is not
  // reported: the file is already in place.
  if (int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  // Text that is all blanks has no first character to keep, and `b` could not be used as a start.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

std::string fingerprint(const std::string& public_key) { return public_key.substr(0, 8); }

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
  // Any group or other bit refuses the file, not just reading: 0640 leaves 040, 0610 leaves 010.
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    *error = secret_file + " may be read by others than its owner (chmod 600 it)";
    return std::nullopt;
  }
  std::optional<std::string> secret = read_text(secret_file, error);
  if (!secret) return std::nullopt;
  CurveKeys keys;
  // The newline after the key must go, or the length would be 41 and the check fail.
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
    // Counts blank and comment lines too, so the number in the error is the line's place in the
    // file.
    ++n;
    // Z85 uses '#', so only whole lines are comments.
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    KnownPeer p;
    std::string extra;
    // A missing endpoint stays empty; a third word lands in `extra` and refuses the line. So "KEY
    // # name" fails, with "#" taken as the endpoint.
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

std::optional<std::string> write_key_pair(const std::string& secret_file, std::string* error,
                                          bool replace) {
  const std::string public_file = secret_file + ".pub";
  // Both paths are checked before either is written, so a refused .pub leaves the secret file
  // untouched.
  for (const std::string* f : {&secret_file, &public_file})
    if (!may_write(*f, replace, error)) return std::nullopt;
  char pub[kZ85Key + 1], sec[kZ85Key + 1];
  if (zmq_curve_keypair(pub, sec) != 0) {
    *error = "this libzmq has no CURVE";
    return std::nullopt;
  }
  // The umask can be read only by setting it, so it is put back at once. A mask of 027 makes the
  // public file 0640.
  const mode_t mask = umask(0);
  umask(mask);
  if (!put_file(secret_file, std::string(sec) + "\n", S_IRUSR | S_IWUSR, replace, error) ||
      !put_file(public_file, std::string(pub) + "\n", 0644 & ~mask, replace, error))
    return std::nullopt;
  return std::string(pub);
}

}  // namespace kvgw
