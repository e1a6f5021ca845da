#include "tools/gateway/network.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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
// libzmq keeps the frames of a message until its last one has come, and bounds only each
// frame; so the bytes a connection sent that make no whole message yet are counted here
// against what the kernel says it received. Whole messages are allowed this much framing
// each (CURVE's box included), a connection this much for its handshake and heartbeats.
constexpr uint64_t kFrameOverhead = 64;
constexpr uint64_t kHandshakeAllowance = 16 * 1024;
constexpr uint64_t kHeartbeatAllowance = 64;
// Whole messages a connection may leave unread in a link's queue: they too are not counted
// until read, so the bound on an unfinished message leaves room for them. libzmq is not told
// to stop reading there: libzmq 4.3 aborts (assertion !_io_error) when a connection whose
// reading stopped at the queue's bound is closed by its peer before the queue drains, as when
// a gateway stopped past the heartbeat goes on to a full socket; the check bounds it instead.
constexpr int kReceiveQueue = 500;
constexpr int kCheckEveryMs = 100;
// After descriptors ran out, listening pauses this long, doubling up to the second bound.
constexpr int kFirstBackoffMs = 100;
constexpr int kLastBackoffMs = 5000;
// A key that claimed another key's session is refused at the handshake this long, doubling
// with each claim up to the second bound.
constexpr int64_t kFirstBarMs = 5000;
constexpr int64_t kLastBarMs = 600000;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the log names a peer whose address could not be known.
constexpr const char* kUnknown = "unknown address";

// The peer address of a socket libzmq just accepted, for the log; empty when there is none.
std::string peer_of_fd(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  // A connection the peer reset at once is closed for getpeername, which then fails; the
  // kernel still knows the address, and SO_PEERNAME tells it in any state. It wants a length
  // no longer than the address: IPv6's, else IPv4's.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (errno != ENOTCONN) return {};
    len = sizeof(sockaddr_in6);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERNAME, &sa, &len) != 0) {
      len = sizeof(sockaddr_in);
      if (errno != EINVAL || getsockopt(fd, SOL_SOCKET, SO_PEERNAME, &sa, &len) != 0) return {};
    }
  }
  char host[INET6_ADDRSTRLEN] = "";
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
  if (!host[0]) return {};
  return std::string(host) + ":" + std::to_string(port);
}

// A Z85 key as the 32 bytes libzmq takes without guessing at the text's length.
std::string raw_key(const std::string& z85_key) {
  // The decode result is not looked at, so the key must already be a valid 40-character one.
  std::string raw(32, '\0');
  zmq_z85_decode(reinterpret_cast<uint8_t*>(raw.data()), z85_key.c_str());
  return raw;
}

std::string z85(const void* raw32) {
  // 32 bytes become 40 characters, and the closing NUL makes 41.
  char out[41];
  zmq_z85_encode(out, static_cast<const uint8_t*>(raw32), 32);
  return out;
}

}  // namespace

// Answers libzmq's authentication requests: a CURVE peer passes when its key is known.
struct Network::Zap {
  zmq::socket_t sock;
  // Keys that claimed another key's session, refused at the handshake for a while: libzmq
  // gives a routing id to the newest connection before its first message can be checked,
  // so each attempt would cost the owner its connection.
  struct Barred {
    int64_t until_ms = 0;
    int64_t period_ms = 0;
    bool logged = false;  // a refused handshake was logged in this period
  };
  std::map<std::string, Barred> barred;
  Zap(zmq::context_t& ctx) : sock(ctx, zmq::socket_type::rep) { sock.bind(kZapEndpoint); }
};

// One TCP connection of a link, known by its descriptor from libzmq's monitor.
struct Network::Conn {
  std::string address;     // the peer's address, looked up when the monitor reported it
  std::string peer;        // the routing id heard on it (bound links)
  uint64_t accounted = 0;  // bytes of the whole messages read from it, framing allowed for
  int64_t since_ms = 0;
  bool silent = false;      // at the last look, nothing came for three heartbeats
  bool said_bye = false;    // the peer closed cleanly
  std::string drop_reason;  // why this side ended it
  bool refused = false;     // it claimed a session of another key
  // Its descriptor's last connection closed unreported: that close is still to come.
  bool old_close_due = false;
  std::string old_address;
};

// A monitor event; `address` is the peer's, looked up for an accepted connection while its
// descriptor was still surely its own, else empty.
struct Network::MonitorEvent {
  uint16_t event = 0;
  uint32_t value = 0;
  std::string address;
};

struct Network::Link {
  int id = 0;
  bool bound = false;
  std::string endpoint;  // tcp://host:port
  std::string session;   // this side's session identity; empty for none
  zmq::socket_t sock;
  zmq::socket_t monitor;
  uint64_t seq = 0;                       // for send(), which numbers per link
  std::vector<std::string> peers;         // connected routing ids, the last heard from at the back
  std::map<std::string, int> peer_fd;     // routing id -> the connection it was heard on
  std::map<int, Conn> conns;              // open connections by descriptor
  std::map<int, std::string> closed_fds;  // closed, not yet reused: the peer it had
  std::string refusal;                    // why the next closed connection was refused, when known
  std::string stranger;                   // the last routing id dropped for never greeting
  int64_t next_check_ms = 0;
  // Listening paused because descriptors ran out: resumed at this time, 0 when listening.
  int64_t paused_until_ms = 0;
  int backoff_ms = 0;
  uint64_t over_cap = 0;  // connections dropped for the cap since the last line said so
  int64_t over_cap_logged_ms = 0;
  std::vector<MonitorEvent> events;  // read from the monitor, not yet handled
};

Network::Network(NetworkOptions options) : opt_(std::move(options)) {
  // Each connection costs a descriptor or two; a cap the process cannot hold is no cap.
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    const int room = std::max<int>(4, static_cast<int>(rl.rlim_cur / 2) - 16);
    opt_.max_connections = std::min(opt_.max_connections, room);
  }
  zap_ = std::make_unique<Zap>(ctx_);
}

// Dialed links say goodbye; sockets close before the context, which waits for them.
Network::~Network() {
  for (auto& [id, l] : links_)
    if (!l->bound) send_to(id, {}, {Verb::Bye, 0, {}});
  links_.clear();
  zap_.reset();
}

void Network::log(const std::string& line) const {
  if (opt_.log) opt_.log(line);
}

int Network::bind(std::string_view address, std::string_view port, const std::string& session) {
  return open_link(true, address, port, session);
}

int Network::dial(std::string_view address, std::string_view port, const std::string& session) {
  return open_link(false, address, port, session);
}

bool Network::configure(Link& l, const SocketAddress& sa) {
  l.sock.set(zmq::sockopt::maxmsgsize, static_cast<int64_t>(opt_.max_text + kFrameSlack));
  l.sock.set(zmq::sockopt::heartbeat_ivl, opt_.heartbeat_ms);
  l.sock.set(zmq::sockopt::heartbeat_timeout, 3 * opt_.heartbeat_ms);
  l.sock.set(zmq::sockopt::heartbeat_ttl, 3 * opt_.heartbeat_ms);
  l.sock.set(zmq::sockopt::linger, opt_.linger_ms);
  l.sock.set(zmq::sockopt::reconnect_ivl, opt_.reconnect_ms);
  l.sock.set(zmq::sockopt::rcvhwm, 0);
  if (sa.ipv6) l.sock.set(zmq::sockopt::ipv6, 1);
  // send() waits this long for room in a full queue, so a burst is slowed rather than thinned;
  // send_to() never waits.
  l.sock.set(zmq::sockopt::sndtimeo, kSendWaitMs);
  if (l.bound) {
    l.sock.set(zmq::sockopt::router_mandatory, 1);
    // A dialer that comes back under its session takes its place at once.
    l.sock.set(zmq::sockopt::router_handover, 1);
    // With authentication on, libzmq also refuses the old unversioned protocol, under which
    // any bytes at all would pass for messages.
    l.sock.set(zmq::sockopt::zap_domain, kZapDomain);
  } else if (!l.session.empty()) {
    l.sock.set(zmq::sockopt::routing_id, l.session);
  }
  if (!opt_.curve) return true;
  if (l.bound) {
    l.sock.set(zmq::sockopt::curve_server, 1);
    l.sock.set(zmq::sockopt::curve_secretkey, zmq::buffer(raw_key(opt_.curve->secret_key)));
    return true;
  }
  std::optional<std::string> server = opt_.curve->server_key_for(sa.given);
  if (!server) {
    log("refused CONNECT " + sa.given + ": no public key listed for it among the peers");
    return false;
  }
  l.sock.set(zmq::sockopt::curve_serverkey, zmq::buffer(raw_key(*server)));
  l.sock.set(zmq::sockopt::curve_publickey, zmq::buffer(raw_key(opt_.curve->public_key)));
  l.sock.set(zmq::sockopt::curve_secretkey, zmq::buffer(raw_key(opt_.curve->secret_key)));
  return true;
}

int Network::open_link(bool bound, std::string_view address, std::string_view port,
                       const std::string& session) {
  const char* what = bound ? "BIND" : "CONNECT";
  std::string reason;
  std::optional<SocketAddress> sa = parse_socket_address(address, port, &reason);
  if (!sa) {
    log(std::string("refused ") + what + " " + std::string(address) + " " + std::string(port) +
        ": " + reason);
    return 0;
  }
  auto l = std::make_unique<Link>();
  l->id = next_id_;
  l->bound = bound;
  l->endpoint = "tcp://" + sa->numeric;
  l->session = session;
  try {
    l->sock = zmq::socket_t(ctx_, bound ? zmq::socket_type::router : zmq::socket_type::dealer);
    if (!configure(*l, *sa)) return 0;
    std::string mon = "inproc://kvgw-monitor-" + std::to_string(l->id);
    zmq_socket_monitor(l->sock.handle(), mon.c_str(),
                       ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_CONNECTED | ZMQ_EVENT_DISCONNECTED |
                           ZMQ_EVENT_ACCEPT_FAILED | ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL |
                           ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL | ZMQ_EVENT_HANDSHAKE_FAILED_AUTH);
    // A PAIR on the monitor endpoint reads the events between polls.
    l->monitor = zmq::socket_t(ctx_, zmq::socket_type::pair);
    l->monitor.connect(mon);
    if (bound) {
      l->sock.bind(l->endpoint);
    } else {
      l->sock.connect(l->endpoint);
      // First in the queue, so it comes before anything sent before the connect completes.
      l->sock.send(zmq::buffer(encode({Verb::Hello, 0, session})[0]),
                   session.empty() ? zmq::send_flags::dontwait
                                   : zmq::send_flags::dontwait | zmq::send_flags::sndmore);
      if (!session.empty()) l->sock.send(zmq::buffer(session), zmq::send_flags::dontwait);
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

SendResult Network::send_to(int link, const std::string& peer, const WireMessage& m) {
  auto it = links_.find(link);
  if (it == links_.end()) return SendResult::kNoLink;
  Link& l = *it->second;
  if (l.bound && opt_.curve && !l.peer_fd.count(peer)) return SendResult::kGone;
  std::vector<std::string> frames = encode(m);
  for (;;) {
    try {
      return send_frames(l, peer, frames);
    } catch (const zmq::error_t& e) {
      if (e.num() == EHOSTUNREACH) return SendResult::kGone;
      // A signal came before anything was queued: try again.
      if (e.num() != EINTR) throw;
    }
  }
}

SendResult Network::send_frames(Link& l, const std::string& peer,
                                const std::vector<std::string>& frames) {
  // Once the first frame is queued the rest of the message cannot block.
  if (l.bound &&
      !l.sock.send(zmq::buffer(peer), zmq::send_flags::sndmore | zmq::send_flags::dontwait))
    return SendResult::kFull;
  for (size_t i = 0; i < frames.size(); ++i) {
    auto more = i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none;
    if (!l.sock.send(zmq::buffer(frames[i]), more | zmq::send_flags::dontwait))
      return SendResult::kFull;
  }
  return SendResult::kSent;
}

int Network::send(int link, Verb verb, std::string_view text, bool every_peer) {
  auto it = links_.find(link);
  if (it == links_.end()) return 0;
  Link& l = *it->second;
  const WireMessage m{verb, ++l.seq, std::string(text)};
  // A full queue waits up to kSendWaitMs for room before the message is dropped.
  auto send_waiting = [&](const std::string& peer) {
    const int64_t end = now_ms() + kSendWaitMs;
    SendResult r = send_to(link, peer, m);
    while (r == SendResult::kFull && now_ms() < end) {
      std::vector<zmq::pollitem_t> item{{l.sock.handle(), 0, ZMQ_POLLOUT, 0}};
      wait_for(item, 10);
      r = send_to(link, peer, m);
    }
    if (r == SendResult::kFull)
      log("queue to " + l.endpoint + " full for " + std::to_string(kSendWaitMs) +
          " ms: " + std::string(verb_text(verb)) + " dropped");
    return r;
  };
  if (!l.bound) return send_waiting({}) == SendResult::kSent ? 1 : 0;
  if (l.peers.empty()) {
    log("no peer on " + l.endpoint + ": " + std::string(verb_text(verb)) + " dropped");
    return 0;
  }
  std::vector<std::string> targets =
      every_peer ? l.peers : std::vector<std::string>{l.peers.back()};
  int sent = 0;
  for (const std::string& p : targets) {
    SendResult r = send_waiting(p);
    if (r == SendResult::kSent) ++sent;
    if (r == SendResult::kGone) {
      log("peer gone from " + l.endpoint + ": " + std::string(verb_text(verb)) +
          " not delivered to it");
      l.peers.erase(std::remove(l.peers.begin(), l.peers.end(), p), l.peers.end());
      l.peer_fd.erase(p);
    }
  }
  return sent;
}

void Network::ack(const Inbound& in) {
  if (!is_bound(in.link)) return;
  if (send_to(in.link, in.peer, {Verb::Ack, in.msg.seq, {}}) == SendResult::kGone)
    log("peer gone from " + endpoint(in.link) + ": ACK not delivered to it");
}

void Network::close(int link) {
  auto it = links_.find(link);
  if (it == links_.end()) return;
  if (!it->second->bound) send_to(link, {}, {Verb::Bye, 0, {}});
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

std::vector<std::string> Network::peers(int link) const {
  auto it = links_.find(link);
  return it == links_.end() ? std::vector<std::string>{} : it->second->peers;
}

size_t Network::peer_count(int link) const { return peers(link).size(); }

namespace {

// Adapts a message callback to the events.
struct MessagesOnly : NetworkEvents {
  explicit MessagesOnly(const std::function<void(const Inbound&)>& f) : f(f) {}
  void on_message(const Inbound& in) override { f(in); }
  void on_hello(int, const std::string&, const std::string&) override {}
  void on_connected(int) override {}
  const std::function<void(const Inbound&)>& f;
};

}  // namespace

void Network::poll(int timeout_ms, const std::function<void(const Inbound&)>& on_message) {
  MessagesOnly events(on_message);
  poll(timeout_ms, events);
}

// zmq::poll, waiting again for what is left of the time when a signal with a handler
// interrupts it.
int Network::wait_for(std::vector<zmq::pollitem_t>& items, int timeout_ms) {
  const int64_t until = now_ms() + timeout_ms;
  for (int64_t wait = timeout_ms;;) {
    try {
      return zmq::poll(items, std::chrono::milliseconds(wait));
    } catch (const zmq::error_t& e) {
      if (e.num() != EINTR) throw;
      wait = std::max<int64_t>(0, until - now_ms());
    }
  }
}

void Network::poll(int timeout_ms, NetworkEvents& events, int also) {
  std::vector<zmq::pollitem_t> items;
  std::vector<int> order;
  const int64_t now = now_ms();
  for (auto& [id, l] : links_) {
    if (l->paused_until_ms != 0 && now >= l->paused_until_ms) resume_listening(*l);
    items.push_back({l->sock.handle(), 0, ZMQ_POLLIN, 0});
    items.push_back({l->monitor.handle(), 0, ZMQ_POLLIN, 0});
    order.push_back(id);
  }
  if (also >= 0) items.push_back({nullptr, also, ZMQ_POLLIN, 0});
  items.push_back({zap_->sock.handle(), 0, ZMQ_POLLIN, 0});
  const int ready = wait_for(items, timeout_ms);
  // Accepts first, while the descriptors they name are still theirs.
  for (size_t i = 0; i < order.size(); ++i)
    if (items[2 * i + 1].revents & ZMQ_POLLIN) take_monitor(*links_.at(order[i]));
  const int64_t after = now_ms();
  for (auto& [id, l] : links_)
    if (after >= l->next_check_ms) check_connections(*l);
  if (ready <= 0) return;
  if (items.back().revents & ZMQ_POLLIN) answer_zap();
  bool received = false;
  for (size_t i = 0; i < order.size(); ++i) {
    // Messages before connection events: a goodbye is read before the close it announces.
    // A handler may close links, this one or others: read only what is still open.
    if ((items[2 * i].revents & ZMQ_POLLIN) && links_.count(order[i])) {
      received = true;
      read_link(order[i], events);
    }
    auto it = links_.find(order[i]);
    if (it != links_.end() && (items[2 * i + 1].revents & ZMQ_POLLIN))
      read_monitor(*it->second, events);
  }
  if (received) events.on_batch_end();
}

namespace {

// Request: version, id, domain, address, identity, mechanism, credentials. The reason for a
// refusal, or empty when the peer may pass.
std::string zap_refusal(const std::vector<zmq::message_t>& req,
                        const std::optional<CurveKeys>& curve) {
  const std::string addr = req.size() >= 4 && req[3].size() ? req[3].to_string() : kUnknown;
  const std::string mech = req.size() >= 6 ? req[5].to_string() : "?";
  const bool curve_key = req.size() >= 7 && mech == "CURVE" && req[6].size() == 32;
  if (!curve)
    return mech == "NULL" ? std::string() : "refused " + addr + ": security mechanism " + mech;
  if (!curve_key) return "refused " + addr + ": security mechanism " + mech;
  const std::string key = z85(req[6].data());
  if (curve->knows(key)) return {};
  return "refused " + addr + ": public key " + key + " is not among the known peers";
}

}  // namespace

void Network::answer_zap() {
  std::vector<zmq::message_t> req;
  while (zmq::recv_multipart(zap_->sock, std::back_inserter(req), zmq::recv_flags::dontwait)) {
    std::string refusal = zap_refusal(req, opt_.curve);
    if (refusal.empty() && opt_.curve) refusal = barred_refusal(z85(req[6].data()), req[3]);
    const bool ok = refusal.empty();
    if (!ok && refusal != "-") log(refusal);
    auto frame = [&](size_t i, std::string_view otherwise) {
      return zmq::buffer(req.size() > i ? req[i].to_string_view() : otherwise);
    };
    // The key passed goes out as the User-Id, which libzmq attaches to every message of the
    // connection: what proves who speaks for a session.
    const std::string user = ok && opt_.curve ? z85(req[6].data()) : std::string();
    std::array<zmq::const_buffer, 6> reply{
        frame(0, "1.0"),
        frame(1, {}),
        zmq::buffer(ok ? std::string_view("200") : std::string_view("400")),
        zmq::buffer(ok ? std::string_view("OK") : std::string_view("unknown key")),
        zmq::buffer(user),
        zmq::buffer(std::string_view())};
    zmq::send_multipart(zap_->sock, reply);
    req.clear();
  }
}

// Why a key that passed is refused all the same ("-": refused, already said), or empty.
std::string Network::barred_refusal(const std::string& key, const zmq::message_t& address) {
  auto it = zap_->barred.find(key);
  if (it == zap_->barred.end()) return {};
  Zap::Barred& b = it->second;
  const int64_t now = now_ms();
  if (now >= b.until_ms) return {};
  if (b.logged) return "-";
  b.logged = true;
  return "refused " + address.to_string() + ": key " + fingerprint(key) +
         " claimed another key's session; its handshakes are refused for " +
         std::to_string((b.until_ms - now + 999) / 1000) + " s more (one line)";
}

// Refuses the key's handshakes for a while, twice as long as the last time, up to a bound.
void Network::bar(const std::string& key) {
  Zap::Barred& b = zap_->barred[key];
  b.period_ms = std::min<int64_t>(b.period_ms == 0 ? kFirstBarMs : 2 * b.period_ms, kLastBarMs);
  b.until_ms = now_ms() + b.period_ms;
  b.logged = false;
}

bool Network::read_link(int id, NetworkEvents& events) {
  std::vector<zmq::message_t> parts;
  for (;;) {
    auto it = links_.find(id);
    if (it == links_.end()) return false;  // a handler closed it; the rest goes with it
    // A peer that sends faster than its messages are handled keeps this loop going, while
    // libzmq queues what it sends without a bound: the check runs here too, on its clock.
    if (now_ms() >= it->second->next_check_ms) check_connections(*it->second);
    if (!zmq::recv_multipart(it->second->sock, std::back_inserter(parts),
                             zmq::recv_flags::dontwait))
      return true;
    take_message(*it->second, parts, events);
    parts.clear();
  }
}

// One received message: counted against its connection, checked, and handed on.
bool Network::take_message(Link& l, std::vector<zmq::message_t>& parts, NetworkEvents& events) {
  if (parts.empty() || (l.bound && parts.size() < 2)) return false;
  Inbound in;
  in.link = l.id;
  const char* addr = zmq_msg_gets(parts.back().handle(), "Peer-Address");
  in.address = addr && *addr ? addr : kUnknown;
  if (opt_.curve)
    if (const char* user = zmq_msg_gets(parts.back().handle(), "User-Id")) in.key = user;
  const int fd = zmq_msg_get(parts.back().handle(), ZMQ_SRCFD);
  size_t first = 0;
  if (l.bound) {
    in.peer = parts[0].to_string();
    first = 1;
  }
  std::vector<std::string> frames;
  uint64_t bytes = 0;
  for (size_t i = first; i < parts.size(); ++i) {
    frames.push_back(parts[i].to_string());
    bytes += parts[i].size() + kFrameOverhead;
  }
  std::string reason;
  std::optional<WireMessage> m = decode(frames, opt_.max_text, &reason);
  if (l.bound && !known_peer(l, in.peer, fd) && !(m && m->verb == Verb::Hello && m->text.empty())) {
    stranger(l, fd, in, bytes);
    return false;
  }
  bool closed = false;
  Conn* conn = account(l, fd, in, bytes, &closed);
  // The rest of what a refused claimant had queued goes with it, unlogged.
  if (conn && conn->refused) return false;
  if (!m) {
    log("refused a message from " + in.address + " on " + l.endpoint + ": " + reason);
    return false;
  }
  in.msg = std::move(*m);
  if (l.bound && opt_.curve && !closed && !claim_holds(l, in, conn, fd, events)) return false;
  if (l.bound && !closed) heard(l, in.peer, conn, fd);
  switch (in.msg.verb) {
    case Verb::Hello:
      events.on_hello(l.id, in.peer, in.msg.text);
      return true;
    case Verb::Bye:
      if (conn) conn->said_bye = true;
      return true;
    case Verb::Ack:
      if (l.bound) {
        log("refused a message from " + in.address + " on " + l.endpoint + ": ACK to a binder");
        return false;
      }
      break;
    default:
      break;
  }
  events.on_message(in);
  return true;
}

// Whether the key a bound link's message came with may speak for the sessions it names: its
// routing id and its HELLO's session. A claimant refused is cut off before it counts as heard,
// so nothing is sent to it and the owner's place stays the owner's.
bool Network::claim_holds(Link& l, const Inbound& in, Conn* conn, int fd, NetworkEvents& events) {
  std::vector<std::string> claims;
  if (is_session(in.peer)) claims.push_back(in.peer);
  if (in.msg.verb == Verb::Hello && !in.msg.text.empty() && in.msg.text != in.peer)
    claims.push_back(in.msg.text);
  for (const std::string& session : claims) {
    const std::string why = events.on_claim(l.id, session, in.key);
    if (why.empty()) continue;
    log("refused " + (conn ? conn->address : in.address) + " on " + l.endpoint + ": " + why);
    // Under the owner's routing id the claimant has taken the owner's place in libzmq, which
    // closes the owner's connection: nothing more goes that way, and the owner redials.
    if (auto owner = l.peer_fd.find(session); owner != l.peer_fd.end() && session == in.peer) {
      if (auto oc = l.conns.find(owner->second);
          oc != l.conns.end() && oc->second.drop_reason.empty())
        oc->second.drop_reason = "another key's connection took its session, and was refused";
      l.peer_fd.erase(owner);
      l.peers.erase(std::remove(l.peers.begin(), l.peers.end(), session), l.peers.end());
    }
    if (!in.key.empty()) bar(in.key);
    if (conn) {
      conn->refused = true;
      conn->drop_reason = "-";  // the close says nothing more
      ::shutdown(fd, SHUT_RDWR);
    }
    return false;
  }
  return true;
}

// A routing id becomes a listening link's peer by greeting it, and a dialer that names a
// session greets under it. libzmq makes up an id for an old connection when a dialer comes
// back on a new one under the same session (the router's handover): messages the old
// connection brought and were not read yet come under that id, and would pass for another
// peer's that no session counts, delivered twice and out of order. The dialer sends them again
// on its new connection.
bool Network::known_peer(const Link& l, const std::string& peer, int fd) const {
  if (is_session(peer) || std::find(l.peers.begin(), l.peers.end(), peer) != l.peers.end())
    return true;
  // The late messages of a peer whose close came first.
  auto gone = l.closed_fds.find(fd);
  return gone != l.closed_fds.end() && gone->second == peer;
}

// Drops a message from a routing id that never greeted, with one line for each such id; its
// bytes still count for the connection they came on.
void Network::stranger(Link& l, int fd, const Inbound& in, uint64_t bytes) {
  if (auto c = l.conns.find(fd); c != l.conns.end() && !l.closed_fds.count(fd))
    c->second.accounted += bytes;
  if (l.stranger == in.peer) return;
  l.stranger = in.peer;
  log("dropped what " + in.address + " sent on " + l.endpoint +
      " under a routing id that never said HELLO (the old connection of a peer that came back, "
      "which sends it again)");
}

// The connection a message came on, with its bytes counted; null when it is unknown or the
// message came after its close (`closed`). The monitor may report a connection after its
// first message: it is known from that message on. One of another peer on a closed
// connection's descriptor comes from a new connection, reported later.
Network::Conn* Network::account(Link& l, int fd, const Inbound& in, uint64_t bytes, bool* closed) {
  auto gone = l.closed_fds.find(fd);
  *closed = gone != l.closed_fds.end() && (!l.bound || gone->second == in.peer);
  if (gone != l.closed_fds.end() && !*closed) l.closed_fds.erase(gone);
  if (fd < 0 || *closed) return nullptr;
  Conn* conn = &l.conns[fd];
  if (l.bound && !conn->peer.empty() && conn->peer != in.peer) reused(l, *conn, fd, in.address);
  if (conn->since_ms == 0) conn->since_ms = now_ms();
  if (conn->address.empty() || conn->address == kUnknown) conn->address = in.address;
  conn->accounted += bytes;
  return conn;
}

// A new connection took the descriptor of one whose close libzmq has not reported yet: the
// old peer is gone, and the close to come is the old connection's.
void Network::reused(Link& l, Conn& c, int fd, const std::string& address) {
  if (auto p = l.peer_fd.find(c.peer); p != l.peer_fd.end() && p->second == fd) {
    l.peer_fd.erase(p);
    l.peers.erase(std::remove(l.peers.begin(), l.peers.end(), c.peer), l.peers.end());
  }
  Conn fresh;
  fresh.address = address;
  fresh.since_ms = now_ms();
  fresh.old_close_due = true;
  fresh.old_address = c.address;
  c = std::move(fresh);
}

// A bound link's peer spoke: it is the last heard from, on connection `fd`.
void Network::heard(Link& l, const std::string& peer, Conn* conn, int fd) {
  auto it = std::find(l.peers.begin(), l.peers.end(), peer);
  if (it == l.peers.end())
    log("peer " + (conn ? conn->address : std::string(kUnknown)) + " joined " + l.endpoint);
  else
    l.peers.erase(it);
  l.peers.push_back(peer);
  if (conn) {
    // A peer that came back on a new connection leaves its old one behind.
    if (auto old = l.peer_fd.find(peer); old != l.peer_fd.end() && old->second != fd)
      if (auto oc = l.conns.find(old->second); oc != l.conns.end()) oc->second.peer.clear();
    l.peer_fd[peer] = fd;
    conn->peer = peer;
  }
  // Peers that are heard from are connected, so the list is bounded by the connections.
  while (l.peers.size() > static_cast<size_t>(opt_.max_connections)) {
    l.peer_fd.erase(l.peers.front());
    l.peers.erase(l.peers.begin());
  }
}

// Reads what the monitor holds into the link's events, without waiting; false when nothing.
bool Network::drain_monitor(Link& l) {
  std::vector<zmq::message_t> ev;
  bool any = false;
  while (zmq::recv_multipart(l.monitor, std::back_inserter(ev), zmq::recv_flags::dontwait)) {
    if (ev.size() >= 2 && ev[0].size() >= 6) {
      MonitorEvent e;
      std::memcpy(&e.event, ev[0].data(), 2);
      std::memcpy(&e.value, static_cast<const char*>(ev[0].data()) + 2, 4);
      l.events.push_back(std::move(e));
      any = true;
    }
    ev.clear();
  }
  return any;
}

// Reads the monitor and names the peer of every connection accepted, at once: libzmq reports
// an accept with the descriptor only, and a peer that sent bytes that are not ZMTP is closed
// by libzmq within microseconds, its descriptor free for the next connection. libzmq (one I/O
// thread) reports a close before it closes the descriptor, and an accept after it opened it;
// so an address looked up for an accept is the peer's unless the close of that descriptor
// shows up after it in what the monitor held then or holds right after the look-up.
void Network::take_monitor(Link& l) {
  size_t looked = l.events.size();
  if (!drain_monitor(l)) return;
  // The last close read of each descriptor, by its place among the events.
  std::map<uint32_t, size_t> last_close;
  size_t scanned = 0;
  auto note_closes = [&] {
    for (; scanned < l.events.size(); ++scanned)
      if (l.events[scanned].event == ZMQ_EVENT_DISCONNECTED)
        last_close[l.events[scanned].value] = scanned;
  };
  auto closed_after = [&](size_t i) {
    auto c = last_close.find(l.events[i].value);
    return c != last_close.end() && c->second > i;
  };
  note_closes();
  for (int round = 0; round < 8; ++round) {
    std::vector<size_t> fresh;
    for (size_t i = looked; i < l.events.size(); ++i)
      if (l.events[i].event == ZMQ_EVENT_ACCEPTED && !closed_after(i)) {
        l.events[i].address = peer_of_fd(static_cast<int>(l.events[i].value));
        fresh.push_back(i);
      }
    looked = l.events.size();
    const bool more = drain_monitor(l);
    note_closes();
    for (size_t i : fresh)
      if (closed_after(i)) l.events[i].address.clear();
    if (!more) return;
  }
}

void Network::read_monitor(Link& l, NetworkEvents& events) {
  take_monitor(l);
  std::vector<MonitorEvent> taken;
  taken.swap(l.events);
  for (const MonitorEvent& e : taken) {
    const uint16_t event = e.event;
    const uint32_t value = e.value;
    const int fd = static_cast<int>(value);
    switch (event) {
      case ZMQ_EVENT_ACCEPTED:
        on_accepted(l, fd, e.address);
        break;
      case ZMQ_EVENT_CONNECTED:
        l.closed_fds.erase(fd);
        l.conns[fd] = Conn{};
        l.conns[fd].address = peer_of_fd(fd);
        if (l.conns[fd].address.empty()) l.conns[fd].address = kUnknown;
        l.conns[fd].since_ms = now_ms();
        log("connected to " + l.endpoint);
        // Announced again on every connect, so the binder can answer before we speak.
        send_to(l.id, {}, {Verb::Hello, 0, l.session});
        events.on_connected(l.id);
        break;
      case ZMQ_EVENT_ACCEPT_FAILED:
        on_accept_failed(l, static_cast<int>(value));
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
      case ZMQ_EVENT_DISCONNECTED:
        on_disconnected(l, fd);
        break;
      default:
        break;
    }
  }
}

void Network::on_accepted(Link& l, int fd, const std::string& address) {
  l.closed_fds.erase(fd);
  Conn& c = l.conns[fd];
  // The address of a connection closed before the monitor was read is no more to be had; its
  // first message may have named it.
  if (!address.empty() || c.address.empty()) c.address = address.empty() ? kUnknown : address;
  if (c.since_ms == 0) c.since_ms = now_ms();
  if (l.conns.size() > static_cast<size_t>(opt_.max_connections)) {
    // libzmq closes it once it sees the socket shut; the close says nothing more.
    c.drop_reason = "-";
    ::shutdown(fd, SHUT_RDWR);
    ++l.over_cap;
    if (c.since_ms - l.over_cap_logged_ms >= 1000) {
      log("dropped " + std::to_string(l.over_cap) + " connection(s) to " + l.endpoint + ", from " +
          c.address + " the last: the link holds " + std::to_string(opt_.max_connections) +
          " at most");
      l.over_cap = 0;
      l.over_cap_logged_ms = c.since_ms;
    }
  }
}

void Network::on_disconnected(Link& l, int fd) {
  auto it = l.conns.find(fd);
  if (it != l.conns.end() && it->second.old_close_due) {
    it->second.old_close_due = false;
    if (l.bound) log("closed connection from " + it->second.old_address + " on " + l.endpoint);
    return;
  }
  Conn c;
  c.address = kUnknown;
  if (it != l.conns.end()) c = std::move(it->second);
  if (it != l.conns.end()) l.conns.erase(it);
  l.closed_fds[fd] = c.peer;
  if (!c.peer.empty()) {
    auto p = l.peer_fd.find(c.peer);
    if (p != l.peer_fd.end() && p->second == fd) {
      l.peer_fd.erase(p);
      l.peers.erase(std::remove(l.peers.begin(), l.peers.end(), c.peer), l.peers.end());
    }
  }
  std::string refusal = std::move(l.refusal);
  l.refusal.clear();
  if (!l.bound) {
    if (refusal.empty()) log("lost " + l.endpoint + ", redialing");
    return;
  }
  if (c.drop_reason == "-" || refusal == "-") return;
  std::string line = "closed connection from " + c.address + " on " + l.endpoint + ": ";
  if (!c.drop_reason.empty())
    log(line + c.drop_reason);
  else if (!refusal.empty())
    log("refused " + c.address + " on " + l.endpoint + ": " + refusal);
  else if (c.said_bye)
    log(line + "the peer left");
  else if (c.silent)
    log(line + "silent for three heartbeats");
  else
    log(line + "lost without goodbye (the peer ended, or broke the protocol: a frame over " +
        std::to_string(opt_.max_text + kFrameSlack) + " bytes or bytes that are not ZMTP)");
}

// Out of descriptors, libzmq's listener would retry the accept at once, for good: listening
// pauses and resumes after a wait that doubles while it keeps happening.
void Network::on_accept_failed(Link& l, int error) {
  if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return;
  if (l.paused_until_ms != 0) return;
  l.backoff_ms = l.backoff_ms == 0 ? kFirstBackoffMs : std::min(2 * l.backoff_ms, kLastBackoffMs);
  try {
    l.sock.unbind(l.endpoint);
  } catch (const zmq::error_t&) {
  }
  l.paused_until_ms = now_ms() + l.backoff_ms;
  log("paused listening on " + l.endpoint + " for " + std::to_string(l.backoff_ms) +
      " ms: " + std::strerror(error));
}

void Network::resume_listening(Link& l) {
  l.paused_until_ms = 0;
  try {
    l.sock.bind(l.endpoint);
    log("listening again on " + l.endpoint);
  } catch (const zmq::error_t& e) {
    l.backoff_ms = std::min(2 * l.backoff_ms, kLastBackoffMs);
    l.paused_until_ms = now_ms() + l.backoff_ms;
    log("still not listening on " + l.endpoint + ": " + e.what());
  }
}

// Ends every connection that sent more than a whole message's bound without completing one,
// or left as much unread, and notes which went silent.
void Network::check_connections(Link& l) {
  const int64_t now = now_ms();
  l.next_check_ms = now + kCheckEveryMs;
  const uint64_t bound = kReceiveQueue * (opt_.max_text + 3 * kFrameOverhead) + kHandshakeAllowance;
  for (auto& [fd, c] : l.conns) {
    if (!c.drop_reason.empty()) continue;
    tcp_info ti{};
    socklen_t len = sizeof ti;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0) continue;
    int unread = 0;
    if (ioctl(fd, SIOCINQ, &unread) != 0) unread = 0;
    // A live peer sends a heartbeat every interval; two without one mean it is going.
    c.silent = ti.tcpi_last_data_recv >= static_cast<uint32_t>(2 * opt_.heartbeat_ms);
    const uint64_t beats = static_cast<uint64_t>(now - c.since_ms) / opt_.heartbeat_ms + 1;
    const uint64_t allowed = c.accounted + kHandshakeAllowance + beats * kHeartbeatAllowance;
    const uint64_t taken = ti.tcpi_bytes_received - static_cast<uint64_t>(std::max(unread, 0));
    if (taken <= allowed + bound) continue;
    c.drop_reason = "sent " + std::to_string(taken - allowed) +
                    " bytes that make no whole message or wait unread (a message of too many "
                    "frames or bytes, or messages faster than they are written)";
    ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace kvgw
