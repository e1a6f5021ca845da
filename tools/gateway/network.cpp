#include "tools/gateway/network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <zmq.hpp>
#include <zmq_addon.hpp>

namespace kvgw {

namespace {

constexpr const char* kZapEndpoint = "inproc://zeromq.zap.01";
constexpr const char* kZapDomain = "kvgateway";
// libzmq's bound on every frame is the text's bound and this much more, for the handshake's
// commands (CURVE's INITIATE is some 300 bytes). A text between the two bounds is refused
// alone; a frame over the library's bound ends the connection.
constexpr size_t kFrameSlack = 1024;
constexpr int kSendWaitMs = 2000;

// The peer address of a socket libzmq just accepted, for the log.
std::string peer_of_fd(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (sa.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (sa.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&sa);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    port = ntohs(in->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// A Z85 key as the 32 bytes libzmq takes without guessing at the text's length.
std::string raw_key(const std::string& z85_key) {
  std::string raw(32, '\0');
  zmq_z85_decode(reinterpret_cast<uint8_t*>(raw.data()), z85_key.c_str());
  return raw;
}

std::string z85(const void* raw32) {
  char out[41];
  zmq_z85_encode(out, static_cast<const uint8_t*>(raw32), 32);
  return out;
}

}  // namespace

// Answers libzmq's authentication requests: a CURVE peer passes when its key is known.
struct Network::Zap {
  zmq::socket_t sock;
  Zap(zmq::context_t& ctx) : sock(ctx, zmq::socket_type::rep) { sock.bind(kZapEndpoint); }
};

struct Network::Link {
  int id = 0;
  bool bound = false;
  std::string endpoint;  // tcp://host:port
  zmq::socket_t sock;
  zmq::socket_t monitor;
  uint64_t seq = 0;
  std::vector<std::string> peers;       // routing ids, the last heard from at the back
  std::map<int, std::string> open_fds;  // accepted connections: fd -> peer address
  std::string refusal;                  // why the next closed connection was refused, when known
};

Network::Network(NetworkOptions options) : opt_(std::move(options)) {
  zap_ = std::make_unique<Zap>(ctx_);
}

// Sockets close before the context, which waits for them.
Network::~Network() {
  links_.clear();
  zap_.reset();
}

void Network::log(const std::string& line) const {
  if (opt_.log) opt_.log(line);
}

int Network::bind(std::string_view address, std::string_view port) {
  return open_link(true, address, port);
}

int Network::dial(std::string_view address, std::string_view port) {
  return open_link(false, address, port);
}

int Network::open_link(bool bound, std::string_view address, std::string_view port) {
  const char* what = bound ? "BIND" : "CONNECT";
  std::string reason;
  std::optional<SocketAddress> sa = parse_socket_address(address, port, &reason);
  if (!sa) {
    log(std::string("refused ") + what + " " + std::string(address) + " " + std::string(port) +
        ": " + reason);
    return 0;
  }
  auto& ctx = ctx_;
  auto l = std::make_unique<Link>();
  l->id = next_id_;
  l->bound = bound;
  l->endpoint = "tcp://" + sa->numeric;
  try {
    l->sock = zmq::socket_t(ctx, bound ? zmq::socket_type::router : zmq::socket_type::dealer);
    l->sock.set(zmq::sockopt::maxmsgsize, static_cast<int64_t>(opt_.max_text + kFrameSlack));
    l->sock.set(zmq::sockopt::heartbeat_ivl, opt_.heartbeat_ms);
    l->sock.set(zmq::sockopt::heartbeat_timeout, 3 * opt_.heartbeat_ms);
    l->sock.set(zmq::sockopt::heartbeat_ttl, 3 * opt_.heartbeat_ms);
    l->sock.set(zmq::sockopt::linger, opt_.linger_ms);
    l->sock.set(zmq::sockopt::reconnect_ivl, opt_.reconnect_ms);
    if (sa->ipv6) l->sock.set(zmq::sockopt::ipv6, 1);
    // A full queue (the peer reads slower than we send) waits this long before a message is
    // dropped with a log line, so a burst is slowed down rather than thinned out.
    l->sock.set(zmq::sockopt::sndtimeo, kSendWaitMs);
    if (bound) {
      l->sock.set(zmq::sockopt::router_mandatory, 1);
      // With authentication on, libzmq also refuses the old unversioned protocol, under
      // which any bytes at all would pass for messages.
      l->sock.set(zmq::sockopt::zap_domain, kZapDomain);
    }
    if (opt_.curve) {
      if (bound) {
        l->sock.set(zmq::sockopt::curve_server, 1);
        l->sock.set(zmq::sockopt::curve_secretkey, zmq::buffer(raw_key(opt_.curve->secret_key)));
      } else {
        std::optional<std::string> server = opt_.curve->server_key_for(sa->given);
        if (!server) {
          log("refused CONNECT " + sa->given + ": no public key listed for it among the peers");
          return 0;
        }
        l->sock.set(zmq::sockopt::curve_serverkey, zmq::buffer(raw_key(*server)));
        l->sock.set(zmq::sockopt::curve_publickey, zmq::buffer(raw_key(opt_.curve->public_key)));
        l->sock.set(zmq::sockopt::curve_secretkey, zmq::buffer(raw_key(opt_.curve->secret_key)));
      }
    }
    std::string mon = "inproc://kvgw-monitor-" + std::to_string(l->id);
    zmq_socket_monitor(l->sock.handle(), mon.c_str(),
                       ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_CONNECTED | ZMQ_EVENT_DISCONNECTED |
                           ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL |
                           ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL | ZMQ_EVENT_HANDSHAKE_FAILED_AUTH);
    // A PAIR on the monitor endpoint reads the events between polls.
    l->monitor = zmq::socket_t(ctx, zmq::socket_type::pair);
    l->monitor.connect(mon);
    if (bound) {
      l->sock.bind(l->endpoint);
    } else {
      l->sock.connect(l->endpoint);
      l->sock.send(zmq::str_buffer("HELLO"), zmq::send_flags::dontwait);
    }
  } catch (const zmq::error_t& e) {
    log(std::string("refused ") + what + " " + sa->numeric + ": " + e.what());
    return 0;
  }
  log(std::string(bound ? "listening on " : "dialing ") + l->endpoint);
  ++next_id_;
  int id = l->id;
  links_.emplace(id, std::move(l));
  return id;
}

int Network::send(int link, Verb verb, std::string_view text, bool every_peer) {
  auto it = links_.find(link);
  if (it == links_.end()) return 0;
  Link& l = *it->second;
  WireMessage m{verb, ++l.seq, std::string(text)};
  std::vector<std::string> frames = encode(m);
  enum class Sent { kYes, kFull, kGone };
  // Once the first frame is queued the rest of the message cannot block, so a signal that
  // interrupts the wait for room comes before anything is queued: then try again.
  auto send_to = [&](const std::string* peer) -> Sent {
    for (;;) {
      try {
        if (peer && !l.sock.send(zmq::buffer(*peer), zmq::send_flags::sndmore)) return Sent::kFull;
        for (size_t i = 0; i < frames.size(); ++i) {
          auto more = i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none;
          if (!l.sock.send(zmq::buffer(frames[i]), more)) return Sent::kFull;
        }
        return Sent::kYes;
      } catch (const zmq::error_t& e) {
        if (e.num() == EHOSTUNREACH) return Sent::kGone;
        if (e.num() != EINTR) throw;
      }
    }
  };
  auto full = [&] {
    log("queue to " + l.endpoint + " full for " + std::to_string(kSendWaitMs) +
        " ms: " + std::string(verb_text(verb)) + " dropped");
  };
  if (!l.bound) {
    if (send_to(nullptr) == Sent::kYes) return 1;
    full();
    return 0;
  }
  if (l.peers.empty()) {
    log("no peer on " + l.endpoint + ": " + std::string(verb_text(verb)) + " dropped");
    return 0;
  }
  std::vector<std::string> targets =
      every_peer ? l.peers : std::vector<std::string>{l.peers.back()};
  int sent = 0;
  for (const std::string& p : targets) {
    switch (send_to(&p)) {
      case Sent::kYes:
        ++sent;
        break;
      case Sent::kFull:
        full();
        break;
      case Sent::kGone:
        log("peer gone from " + l.endpoint + ": " + std::string(verb_text(verb)) +
            " not delivered to it");
        l.peers.erase(std::remove(l.peers.begin(), l.peers.end(), p), l.peers.end());
        break;
    }
  }
  return sent;
}

void Network::ack(const Inbound& in) {
  auto it = links_.find(in.link);
  if (it == links_.end() || !it->second->bound) return;
  Link& l = *it->second;
  std::vector<std::string> frames = encode({Verb::Ack, in.msg.seq, {}});
  try {
    l.sock.send(zmq::buffer(in.peer), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
    l.sock.send(zmq::buffer(frames[0]), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
    l.sock.send(zmq::buffer(frames[1]), zmq::send_flags::dontwait);
  } catch (const zmq::error_t& e) {
    if (e.num() != EHOSTUNREACH) throw;
    log("peer gone from " + l.endpoint + ": ACK not delivered to it");
  }
}

void Network::close(int link) {
  auto it = links_.find(link);
  if (it == links_.end()) return;
  log("closed " + it->second->endpoint);
  links_.erase(it);
}

bool Network::is_bound(int link) const {
  auto it = links_.find(link);
  return it != links_.end() && it->second->bound;
}

std::string Network::endpoint(int link) const {
  auto it = links_.find(link);
  return it == links_.end() ? std::string() : it->second->endpoint;
}

size_t Network::peer_count(int link) const {
  auto it = links_.find(link);
  return it == links_.end() ? 0 : it->second->peers.size();
}

void Network::poll(int timeout_ms, const std::function<void(const Inbound&)>& on_message) {
  std::vector<zmq::pollitem_t> items;
  std::vector<int> order;
  for (auto& [id, l] : links_) {
    items.push_back({l->sock.handle(), 0, ZMQ_POLLIN, 0});
    items.push_back({l->monitor.handle(), 0, ZMQ_POLLIN, 0});
    order.push_back(id);
  }
  if (zap_) items.push_back({zap_->sock.handle(), 0, ZMQ_POLLIN, 0});
  if (items.empty()) return;
  // A signal with a handler interrupts the wait: wait again for what is left of it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (auto wait = std::chrono::milliseconds(timeout_ms);;) {
    try {
      if (zmq::poll(items, wait) <= 0) return;
      break;
    } catch (const zmq::error_t& e) {
      if (e.num() != EINTR) throw;
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (wait.count() < 0) wait = std::chrono::milliseconds(0);
    }
  }

  if (zap_ && (items.back().revents & ZMQ_POLLIN)) {
    // Request: version, id, domain, address, identity, mechanism, credentials.
    std::vector<zmq::message_t> req;
    while (zmq::recv_multipart(zap_->sock, std::back_inserter(req), zmq::recv_flags::dontwait)) {
      bool ok = !opt_.curve ? req.size() >= 6 && req[5].to_string() == "NULL"
                            : req.size() >= 7 && req[5].to_string() == "CURVE" &&
                                  req[6].size() == 32 && opt_.curve->knows(z85(req[6].data()));
      if (!ok) {
        std::string addr = req.size() >= 4 ? req[3].to_string() : "?";
        std::string mech = req.size() >= 6 ? req[5].to_string() : "?";
        if (mech == "CURVE" && req.size() >= 7 && req[6].size() == 32)
          log("refused " + addr + ": public key " + z85(req[6].data()) +
              " is not among the known peers");
        else
          log("refused " + addr + ": security mechanism " + mech);
      }
      std::array<zmq::const_buffer, 6> reply{
          zmq::buffer(req.size() > 0 ? req[0].to_string_view() : std::string_view("1.0")),
          zmq::buffer(req.size() > 1 ? req[1].to_string_view() : std::string_view()),
          zmq::buffer(ok ? std::string_view("200") : std::string_view("400")),
          zmq::buffer(ok ? std::string_view("OK") : std::string_view("unknown key")),
          zmq::buffer(std::string_view()),
          zmq::buffer(std::string_view())};
      zmq::send_multipart(zap_->sock, reply);
      req.clear();
    }
  }
  for (size_t i = 0; i < order.size(); ++i) {
    // on_message may close links, this one or others: read only what is still open.
    const int id = order[i];
    auto it = links_.find(id);
    if (it == links_.end()) continue;
    if (items[2 * i + 1].revents & ZMQ_POLLIN) read_monitor(*it->second);
    if (items[2 * i].revents & ZMQ_POLLIN) {
      read_link(*it->second, [&](const Inbound& in) {
        on_message(in);
        if (!links_.count(id)) throw std::out_of_range("link closed");
      });
    }
  }
}

void Network::read_link(Link& l, const std::function<void(const Inbound&)>& on_message) {
  std::vector<zmq::message_t> parts;
  try {
    while (zmq::recv_multipart(l.sock, std::back_inserter(parts), zmq::recv_flags::dontwait)) {
      Inbound in;
      in.link = l.id;
      const char* addr =
          parts.empty() ? nullptr : zmq_msg_gets(parts.back().handle(), "Peer-Address");
      in.address = addr ? addr : "?";
      size_t first = 0;
      if (l.bound) {
        in.peer = parts[0].to_string();
        first = 1;
      }
      std::vector<std::string> frames;
      for (size_t i = first; i < parts.size(); ++i) frames.push_back(parts[i].to_string());
      parts.clear();
      std::string reason;
      std::optional<WireMessage> m = decode(frames, opt_.max_text, &reason);
      if (!m) {
        log("refused a message from " + in.address + " on " + l.endpoint + ": " + reason);
        continue;
      }
      in.msg = std::move(*m);
      if (l.bound) {
        auto it = std::find(l.peers.begin(), l.peers.end(), in.peer);
        if (it == l.peers.end()) {
          log("peer " + in.address + " joined " + l.endpoint);
        } else {
          l.peers.erase(it);
        }
        l.peers.push_back(in.peer);
      }
      if (in.msg.verb == Verb::Hello) continue;
      if (in.msg.verb == Verb::Ack && l.bound) {
        log("refused a message from " + in.address + " on " + l.endpoint + ": ACK to a binder");
        continue;
      }
      on_message(in);
    }
  } catch (const std::out_of_range&) {
    // The handler closed this link; what it had not read yet goes with it.
  }
}

void Network::read_monitor(Link& l) {
  std::vector<zmq::message_t> ev;
  while (zmq::recv_multipart(l.monitor, std::back_inserter(ev), zmq::recv_flags::dontwait)) {
    if (ev.size() < 2 || ev[0].size() < 6) {
      ev.clear();
      continue;
    }
    uint16_t event;
    uint32_t value;
    std::memcpy(&event, ev[0].data(), 2);
    std::memcpy(&value, static_cast<const char*>(ev[0].data()) + 2, 4);
    ev.clear();
    switch (event) {
      case ZMQ_EVENT_ACCEPTED:
        l.open_fds[static_cast<int>(value)] = peer_of_fd(static_cast<int>(value));
        break;
      case ZMQ_EVENT_CONNECTED:
        log("connected to " + l.endpoint);
        break;
      case ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL:
      case ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL:
        l.refusal = "handshake failed (ZMTP error " + std::to_string(value) + ")";
        if (!l.bound) log("refused by " + l.endpoint + ": " + l.refusal);
        break;
      case ZMQ_EVENT_HANDSHAKE_FAILED_AUTH:
        // The authentication handler has logged the key; the close below says no more.
        l.refusal = "-";
        // Appended, not `"..." + endpoint`: GCC 12 warns wrongly about that under -O3.
        if (!l.bound)
          log(std::string("refused by ").append(l.endpoint) + ": authentication failed");
        break;
      case ZMQ_EVENT_DISCONNECTED: {
        if (!l.bound) {
          if (l.refusal.empty()) log("lost " + l.endpoint + ", redialing");
          l.refusal.clear();
          break;
        }
        auto it = l.open_fds.find(static_cast<int>(value));
        std::string peer = it == l.open_fds.end() ? "?" : it->second;
        if (it != l.open_fds.end()) l.open_fds.erase(it);
        if (l.refusal.empty()) {
          log("closed connection from " + peer + " on " + l.endpoint +
              " (peer left, went silent, or broke the protocol: a frame over " +
              std::to_string(opt_.max_text + kFrameSlack) + " bytes or bytes that are not ZMTP)");
        } else if (l.refusal != "-") {
          log("refused " + peer + " on " + l.endpoint + ": " + l.refusal);
        }
        l.refusal.clear();
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace kvgw
