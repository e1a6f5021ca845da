// The gateway's network side on ZeroMQ: links it listens on (ROUTER) or dials (DEALER), the
// wire format of wire.h on each, heartbeats, a bound on every frame, and CURVE when keys are
// given. One thread: nothing happens between calls; poll() does all receiving.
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
  size_t max_text = 254;    // bound on DATA's text and VETO's name, in bytes
  int heartbeat_ms = 1000;  // a peer silent for three intervals is dropped
  int linger_ms = 2000;     // how long a closed link may still send what is queued
  int reconnect_ms = 1000;  // pause before a dialed link redials, so a refused dial logs slowly
  std::optional<CurveKeys> curve;  // none: plain TCP with no authentication
  // One line per event worth keeping: every refusal, every peer that comes or goes.
  std::function<void(const std::string&)> log;
};

// A message accepted from the network.
struct Inbound {
  int link = 0;
  std::string peer;     // ROUTER routing id of the sender on a bound link; empty when dialed
  std::string address;  // the sender's IP address as libzmq reports it
  WireMessage msg;
};

class Network {
 public:
  explicit Network(NetworkOptions options);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Listens at tcp://address:port and on that address only. Returns the link's id, or 0
  // after logging why (a wildcard or malformed address, a port in use, ...).
  int bind(std::string_view address, std::string_view port);
  // Dials the gateway bound at tcp://address:port and greets it with HELLO; libzmq redials
  // after a loss. Returns the link's id, or 0 after logging why.
  int dial(std::string_view address, std::string_view port);
  // Sends DATA or VETO on a link: a dialed link's one peer; on a bound link the peer heard
  // from last, or every peer when `every_peer`. Returns the number of peers it went to; a
  // peer found gone is dropped with a log line.
  int send(int link, Verb verb, std::string_view text, bool every_peer);
  // Answers an inbound DATA or VETO with ACK of its sequence number.
  void ack(const Inbound& in);
  // Stops the link; what it queued may still leave for linger_ms.
  void close(int link);

  // Waits up to `timeout_ms` for traffic, then handles all that is there: accepted messages
  // go to `on_message`, refused ones and connection events to the log.
  void poll(int timeout_ms, const std::function<void(const Inbound&)>& on_message);

  // The bound on DATA's text and VETO's name.
  size_t max_text() const { return opt_.max_text; }
  bool is_bound(int link) const;
  // "tcp://address:port" of the link, with the numeric address it uses; empty for an unknown id.
  std::string endpoint(int link) const;
  // Peers a bound link has heard from and not found gone.
  size_t peer_count(int link) const;

 private:
  struct Link;
  struct Zap;
  int open_link(bool bound, std::string_view address, std::string_view port);
  void read_link(Link& l, const std::function<void(const Inbound&)>& on_message);
  void read_monitor(Link& l);
  void log(const std::string& line) const;

  NetworkOptions opt_;
  zmq::context_t ctx_{1};
  std::unique_ptr<Zap> zap_;
  std::map<int, std::unique_ptr<Link>> links_;
  int next_id_ = 1;
};

}  // namespace kvgw
