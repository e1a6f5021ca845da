#include "tools/gateway/relay.h"

#include <algorithm>
#include <random>

namespace kvgw {

namespace {

// Programs queue at most this many texts: enough for any request, and no more grows unread.
constexpr size_t kMaxQueuedTexts = 64;

// A new session identity: 128 random bits in hex.
std::string new_session() {
  std::random_device rd;
  static const char* kHex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 8; ++i) {
    unsigned v = rd();
    for (int k = 0; k < 4; ++k, v >>= 4) s += kHex[v & 15];
  }
  return s;
}

}  // namespace

Relay::Relay(Network& net, LocalSide& local, std::function<void(const std::string&)> log,
             Journal* journal, DeliveryOptions delivery)
    : net_(net),
      local_(local),
      log_(std::move(log)),
      journal_(journal ? *journal : own_journal_),
      delivery_(
          net, journal_, delivery,
          Delivery::Program{[this](const Inbound& in, bool repeat) { return deliver(in, repeat); },
                            [this](int link, uint64_t seq) { undelivered(link, seq); },
                            [this] { return local_.mark(); },
                            [this](int64_t mark) { return local_.written_since(mark); }},
          log_) {
  journal_.add_source([this](std::vector<Record>& out) {
    snapshot(out);
    delivery_.snapshot(out);
  });
}

void Relay::log(const std::string& line) const {
  if (log_) log_(line);
}

void Relay::data(const std::string& server, const std::string& text) {
  Session& s = sessions_[server];
  if (s.texts.size() == kMaxQueuedTexts) {
    // One line for a run of drops: a program that streams texts must not flood the log.
    if (s.dropped++ == 0)
      log("dropping the oldest texts of " + server + ": it sent more than " +
          std::to_string(kMaxQueuedTexts) + " without a request (one line until its next request)");
    s.texts.pop_front();
  }
  s.texts.push_back(text);
  journal_.append({"T", server, text});
}

bool Relay::take(Session& s, const std::string& server, const std::string& what, size_t n,
                 std::deque<std::string>* out) {
  journal_.append({"Q", server});
  if (s.texts.size() < n) {
    log("refused " + what + " from " + server + ": it needs " + std::to_string(n) +
        " data texts and " + std::to_string(s.texts.size()) + " came");
    s.texts.clear();
    return false;
  }
  // The latest texts belong to this request; older unused ones are stale.
  while (s.texts.size() > n) s.texts.pop_front();
  *out = std::move(s.texts);
  s.texts.clear();
  return true;
}

void Relay::open(const std::string& server, bool bound, const std::string& address,
                 const std::string& port, const std::string& session) {
  int link = bound ? net_.bind(address, port, session) : net_.dial(address, port, session);
  if (link == 0) return;
  Session& s = sessions_[server];
  s.link = link;
  s.links.push_back(link);
  owners_[link] = server;
  opened_[link] = Opened{server, session, address, port, bound};
  delivery_.link_opened(link, session);
}

void Relay::send(const std::string& server, Session& s, Verb verb, const std::string& text) {
  if (!net_.is_bound(s.link)) {
    delivery_.send(s.link, {}, verb, text);
    return;
  }
  // The peer heard from last, or every peer; one that greeted with a session and is away now
  // still counts, since what is kept for it waits for it to come back.
  std::vector<std::string> peers = net_.peers(s.link);
  if (peers.empty()) peers = delivery_.known_peers(s.link);
  if (peers.empty()) {
    log("no peer on " + net_.endpoint(s.link) + ": " + std::string(verb_text(verb)) + " from " +
        server + " not sent");
    undelivered(s.link, 0);
    return;
  }
  if (!s.multisend) peers = {peers.back()};
  for (const std::string& p : peers) delivery_.send(s.link, p, verb, text);
}

void Relay::close_all(Session& s) {
  for (int link : s.links) {
    journal_.append({"Z", opened_[link].session});
    opened_.erase(link);
    owners_.erase(link);
    delivery_.close_when_done(link);
  }
  s.links.clear();
  s.link = 0;
}

void Relay::request(const std::string& server, const std::string& value) {
  Session& s = sessions_[server];
  s.dropped = 0;
  if (value == "CONNECT" || value == "BIND")
    open_request(server, s, value);
  else if (value == "SENDDATA" || value == "SENDVETO")
    send_request(server, s, value);
  else if (value == "CLOSE")
    close_all(s);
  else if (value == "MULTISENDON" || value == "MULTISENDOFF")
    switch_request(server, s, &s.multisend, value == "MULTISENDON");
  else if (value == "FEEDBACKON" || value == "FEEDBACKOFF")
    switch_request(server, s, &s.feedback, value == "FEEDBACKON");
  else
    log("ignored \"" + value + "\" from " + server + ": not a request");
}

void Relay::open_request(const std::string& server, Session& s, const std::string& value) {
  std::deque<std::string> t;
  if (!take(s, server, value, 2, &t)) return;
  const bool bound = value == "BIND";
  // A program started again binds where its gateway still listens for it: that link serves.
  for (const auto& [link, o] : opened_)
    if (bound && o.bound && o.server == server && o.address == t[0] && o.port == t[1]) {
      s.link = link;
      return;
    }
  const std::string session = new_session();
  journal_.append({"L", session, server, bound ? "B" : "D", t[0], t[1]});
  open(server, bound, t[0], t[1], session);
}

void Relay::send_request(const std::string& server, Session& s, const std::string& value) {
  std::deque<std::string> t;
  if (!take(s, server, value, 1, &t)) return;
  Verb verb = value == "SENDDATA" ? Verb::Data : Verb::Veto;
  if (verb == Verb::Veto && !is_veto_name(t[0], t[0].size())) {
    log("refused SENDVETO from " + server + ": \"" + t[0] + "\" is no veto name");
    return;
  }
  if (s.link == 0) {
    log("refused " + value + " from " + server + ": no link (CONNECT or BIND first)");
    return;
  }
  // The peer would refuse it or drop the connection, and what follows with it: refused here,
  // and the program told.
  std::string why;
  if (t[0].size() > net_.max_text())
    why = "text of " + std::to_string(t[0].size()) + " bytes, over " +
          std::to_string(net_.max_text());
  else if (t[0].find('\0') != std::string::npos)
    why = "text holds a NUL byte";
  if (!why.empty()) {
    log("refused " + value + " from " + server + ": " + why);
    local_.deliver_data(server, value + " refused: " + why);
    local_.deliver_value(server, kRefused);
    return;
  }
  send(server, s, verb, t[0]);
}

void Relay::switch_request(const std::string& server, Session& s, bool* flag, bool on) {
  *flag = on;
  journal_.append({"F", server, s.multisend ? "1" : "0", s.feedback ? "1" : "0"});
}

void Relay::on_hello(int link, const std::string& peer, const std::string& session) {
  delivery_.on_hello(link, peer, session);
}

bool Relay::deliver(const Inbound& in, bool repeat) {
  auto owner = owners_.find(in.link);
  if (owner == owners_.end()) return true;  // closed: nobody to deliver to
  const std::string server = owner->second;
  const Session& s = sessions_[server];
  switch (in.msg.verb) {
    case Verb::Data:
      if (!repeat && !deliver_data(server, in)) return false;
      break;
    case Verb::Veto:
      if (!repeat && !local_.deliver_value(server, in.msg.text)) return false;
      break;
    case Verb::Ack:
      if (!local_.deliver_data(server, "ACK " + std::to_string(in.msg.seq))) return false;
      local_.deliver_value(server, kFeedback);
      return true;
    default:
      return true;
  }
  // Feedback answers a repeat too: the first answer may be what was lost.
  if (s.feedback && net_.is_bound(in.link)) net_.ack(in);
  return true;
}

// A data block counts as delivered once the value that announces it is written too: without it
// the program would not look for the block. A refused value leaves the message unacknowledged,
// so the peer sends it again; the block it already wrote is not written twice.
bool Relay::deliver_data(const std::string& server, const Inbound& in) {
  const std::string key = std::to_string(in.link) + "/" + in.peer;
  auto owed = arrival_owed_.find(key);
  if (owed != arrival_owed_.end() && owed->second != in.msg.seq) {
    arrival_owed_.erase(owed);  // given up by the sender meanwhile
    owed = arrival_owed_.end();
  }
  if (owed == arrival_owed_.end() && !local_.deliver_data(server, in.msg.text)) return false;
  if (local_.deliver_value(server, kDataArrival)) {
    if (owed != arrival_owed_.end()) arrival_owed_.erase(owed);
    return true;
  }
  if (owed == arrival_owed_.end()) {
    log(std::string(kDataArrival) + " of message " + std::to_string(in.msg.seq) + " from " +
        net_.endpoint(in.link) + " not written to " + server +
        ": the message is not acknowledged, and only the value is written when it comes again");
    arrival_owed_[key] = in.msg.seq;
  }
  return false;
}

void Relay::undelivered(int link, uint64_t seq) {
  auto owner = owners_.find(link);
  if (owner == owners_.end()) return;
  local_.deliver_data(owner->second, std::to_string(seq));
  local_.deliver_value(owner->second, kUndelivered);
}

void Relay::snapshot(std::vector<Record>& out) const {
  for (const auto& [link, o] : opened_)
    out.push_back({"L", o.session, o.server, o.bound ? "B" : "D", o.address, o.port});
  for (const auto& [server, s] : sessions_) {
    out.push_back({"F", server, s.multisend ? "1" : "0", s.feedback ? "1" : "0"});
    for (const std::string& t : s.texts) out.push_back({"T", server, t});
  }
}

void Relay::restore(const std::vector<Record>& records) {
  delivery_.restore(records);
  std::vector<Opened> links;
  for (const Record& r : records) {
    const std::string& kind = r[0];
    if (kind == "L" && r.size() >= 6) {
      links.push_back(Opened{r[2], r[1], r[4], r[5], r[3] == "B"});
    } else if (kind == "Z" && r.size() >= 2) {
      std::erase_if(links, [&](const Opened& o) { return o.session == r[1]; });
    } else if (kind == "F" && r.size() >= 4) {
      sessions_[r[1]].multisend = r[2] == "1";
      sessions_[r[1]].feedback = r[3] == "1";
    } else if (kind == "T" && r.size() >= 3) {
      auto& texts = sessions_[r[1]].texts;
      if (texts.size() == kMaxQueuedTexts) texts.pop_front();
      texts.push_back(r[2]);
    } else if (kind == "Q" && r.size() >= 2) {
      sessions_[r[1]].texts.clear();
    }
  }
  for (const Opened& o : links) {
    log("opening again for " + o.server + ": " + (o.bound ? "BIND " : "CONNECT ") + o.address +
        " " + o.port);
    open(o.server, o.bound, o.address, o.port, o.session);
  }
}

int Relay::current_link(const std::string& server) const {
  auto it = sessions_.find(server);
  return it == sessions_.end() ? 0 : it->second.link;
}

size_t Relay::queued_texts(const std::string& server) const {
  auto it = sessions_.find(server);
  return it == sessions_.end() ? 0 : it->second.texts.size();
}

}  // namespace kvgw
