// The gateway's network side on ZeroMQ: links it listens on (ROUTER) or dials (DEALER), the
// wire format of wire.h on each, heartbeats, bounds on every frame, message and connection,
// and CURVE when keys are given. One thread: nothing happens between calls; poll() does all
// receiving and reports what came to the caller's handler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zmq.hpp>

#include "tools/gateway/address.h"
#include "tools/gateway/keys.h"
#include "tools/gateway/wire.h"

namespace kvgw {

struct NetworkOptions {
  size_t max_text = 254;     // bound on DATA's text and VETO's name, in bytes
  int heartbeat_ms = 1000;   // a peer silent for three intervals is dropped
  int linger_ms = 2000;      // how long a closed link may still send what is queued
  int reconnect_ms = 1000;   // pause before a dialed link redials, so a refused dial logs slowly
  int max_connections = 64;  // connections a listening link holds at once; more are dropped
  std::optional<CurveKeys> curve;  // none: plain TCP with no authentication
  // One line per event worth keeping: every refusal, every peer that comes or goes.
  std::function<void(const std::string&)> log;
};

// A message accepted from the network.
struct Inbound {
  int link = 0;
  std::string peer;     // ROUTER routing id of the sender on a bound link; empty when dialed
  std::string address;  // the sender's IP address as libzmq reports it
  std::string key;      // the sender's CURVE public key (Z85) its handshake proved; empty without
  WireMessage msg;
};

// What poll() reports. HELLO is not a message: it comes as on_hello.
class NetworkEvents {
 public:
  virtual ~NetworkEvents() = default;
  // DATA, VETO, ACK, GOT or SKIP from a peer.
  virtual void on_message(const Inbound& in) = 0;
  // A peer greeted a link (a dialer after each connect, or a binder answering); `session` is
  // empty when it named none.
  virtual void on_hello(int link, const std::string& peer, const std::string& session) = 0;
  // A dialed link is connected again (after its first connect too).
  virtual void on_connected(int link) = 0;
  // With CURVE on, a bound link's peer that proved `key` speaks for `session` (the routing id
  // it chose, or the session its HELLO names): the reason to refuse it, or empty to let it.
  // Asked before its message counts for anything; a refused peer's connection is dropped.
  virtual std::string on_claim(int /*link*/, const std::string& /*session*/,
                               const std::string& /*key*/) {
    return {};
  }
  // Called once after every poll that received anything, for work done per batch.
  virtual void on_batch_end() {}
};

enum class SendResult { kSent, kFull, kGone, kNoLink };

class Network {
 public:
  explicit Network(NetworkOptions options);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Listens at tcp://address:port and on that address only. Returns the link's id, or 0
  // after logging why (a wildcard or malformed address, a port in use, ...). A `session`
  // names this side in the HELLO it answers a dialer that named one.
  int bind(std::string_view address, std::string_view port, const std::string& session = {});
  // Dials the gateway bound at tcp://address:port and greets it with HELLO after every
  // connect; libzmq redials after a loss. A `session` is the link's routing identity and is
  // named in HELLO, so the binder knows the link again across redials and restarts. Returns
  // the link's id, or 0 after logging why.
  int dial(std::string_view address, std::string_view port, const std::string& session = {});
  // Sends one message without waiting: to a dialed link's one peer, or on a bound link to
  // `peer`. kFull when the queue there is full, kGone when that peer is not connected (with
  // CURVE on: when no message came from it on its present connection yet, so a peer that
  // took over its routing id unproven is not answered).
  SendResult send_to(int link, const std::string& peer, const WireMessage& m);
  // Sends DATA or VETO, numbered per link, and forgets it: a dialed link's one peer; on a
  // bound link the peer heard from last, or every peer when `every_peer`. Returns the number
  // of peers it went to; a peer found gone is dropped with a log line.
  int send(int link, Verb verb, std::string_view text, bool every_peer);
  // Answers an inbound DATA or VETO with ACK of its sequence number.
  void ack(const Inbound& in);
  // Stops the link; what it queued may still leave for linger_ms.
  void close(int link);

  // Waits up to `timeout_ms` for traffic, or for `also` (a descriptor of the system, -1 for
  // none) to become readable, then handles all that is there.
  void poll(int timeout_ms, NetworkEvents& events, int also = -1);
  // The same, for callers that want the messages only.
  void poll(int timeout_ms, const std::function<void(const Inbound&)>& on_message);

  // The bound on DATA's text and VETO's name.
  size_t max_text() const { return opt_.max_text; }
  bool is_bound(int link) const;
  // "tcp://address:port" of the link, with the numeric address it uses; empty for an unknown id.
  std::string endpoint(int link) const;
  // Peers a bound link has heard from and that are still connected, the last heard at the back.
  std::vector<std::string> peers(int link) const;
  size_t peer_count(int link) const;

 private:
  struct Link;
  struct Conn;
  struct Zap;
  struct MonitorEvent;
  int open_link(bool bound, std::string_view address, std::string_view port,
                const std::string& session);
  bool configure(Link& l, const SocketAddress& sa);
  SendResult send_frames(Link& l, const std::string& peer, const std::vector<std::string>& frames);
  int wait_for(std::vector<zmq::pollitem_t>& items, int timeout_ms);
  void answer_zap();
  std::string barred_refusal(const std::string& key, const zmq::message_t& address);
  void bar(const std::string& key);
  // Reads what the link has; false when a handler closed the link meanwhile.
  bool read_link(int id, NetworkEvents& events);
  bool take_message(Link& l, std::vector<zmq::message_t>& parts, NetworkEvents& events);
  bool claim_holds(Link& l, const Inbound& in, Conn* conn, int fd, NetworkEvents& events);
  bool known_peer(const Link& l, const std::string& peer, int fd) const;
  void stranger(Link& l, int fd, const Inbound& in, uint64_t bytes);
  void heard(Link& l, const std::string& peer, Conn* conn, int fd);
  void reused(Link& l, Conn& c, int fd, const std::string& address);
  Conn* account(Link& l, int fd, const Inbound& in, uint64_t bytes, bool* closed);
  bool drain_monitor(Link& l);
  void take_monitor(Link& l);
  void read_monitor(Link& l, NetworkEvents& events);
  void on_accepted(Link& l, int fd, const std::string& address);
  void on_disconnected(Link& l, int fd);
  void on_accept_failed(Link& l, int error);
  void check_connections(Link& l);
  void resume_listening(Link& l);
  void log(const std::string& line) const;

  NetworkOptions opt_;
  zmq::context_t ctx_{1};
  std::unique_ptr<Zap> zap_;
  std::map<int, std::unique_ptr<Link>> links_;
  int next_id_ = 1;
};

}  // namespace kvgw
