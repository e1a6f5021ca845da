#include "tools/gateway/delivery.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "tools/gateway/keys.h"

namespace kvgw {

namespace {

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

uint64_t number(const std::string& s) {
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

Delivery::Delivery(Network& net, Journal& journal, DeliveryOptions opt, Program program,
                   std::function<void(const std::string&)> log)
    : net_(net), journal_(journal), opt_(opt), program_(std::move(program)), log_(std::move(log)) {}

void Delivery::log(const std::string& line) const {
  if (log_) log_(line);
}

std::string Delivery::stream_key(const std::string& link_session, const std::string& peer) const {
  std::string key = link_session;
  if (!peer.empty()) {
    key += '/';
    key += peer;
  }
  return key;
}

void Delivery::link_opened(int link, const std::string& session) {
  if (session.empty()) return;
  sessions_[link] = session;
  // Streams kept from before a restart belong to the link again.
  for (auto& [key, s] : streams_)
    if (s.link_session == session) s.link = link;
}

void Delivery::close_when_done(int link) {
  if (std::find(closing_.begin(), closing_.end(), link) == closing_.end()) closing_.push_back(link);
  close_if_done(link);
}

void Delivery::close_if_done(int link) {
  auto c = std::find(closing_.begin(), closing_.end(), link);
  if (c == closing_.end()) return;
  for (const auto& [key, s] : streams_)
    if (s.link == link && !s.kept.empty()) return;
  closing_.erase(c);
  auto session = sessions_.find(link);
  if (session != sessions_.end()) {
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (it->second.link_session == session->second) {
        journal_.append({"X", it->first});
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
    sessions_.erase(session);
  }
  binder_session_.erase(link);
  peer_sessions_.erase(link);
  peer_order_.erase(link);
  forgot_peers_logged_.erase(link);
  net_.close(link);
}

Delivery::Stream* Delivery::stream_for(int link, const std::string& peer, bool create) {
  auto session = sessions_.find(link);
  if (session == sessions_.end()) return nullptr;
  const std::string key = stream_key(session->second, peer);
  auto it = streams_.find(key);
  if (it != streams_.end()) return &it->second;
  if (!create) return nullptr;
  Stream& s = streams_[key];
  s.link_session = session->second;
  s.peer = peer;
  s.link = link;
  journal_.append({"O", key, s.link_session, peer});
  return &s;
}

uint64_t Delivery::send(int link, const std::string& peer, Verb verb, const std::string& text) {
  // A bound link's peer without a session speaks the old protocol: sent once, as before.
  const bool durable =
      sessions_.count(link) && (!net_.is_bound(link) || !peer_session(link, peer).empty() ||
                                streams_.count(stream_key(sessions_[link], peer)));
  if (!durable) {
    // Built by appending: GCC 12 misreads the sum under -O3.
    std::string plain_key(1, '\x01');
    plain_key += std::to_string(link);
    plain_key += '/';
    plain_key += peer;
    Stream& plain = streams_[plain_key];
    const uint64_t seq = plain.next_seq++;
    if (net_.send_to(link, peer, {verb, seq, text}) != SendResult::kSent) {
      log("not sent to " + net_.endpoint(link) + ": " + std::string(verb_text(verb)) + " " +
          std::to_string(seq) + " (the peer named no session)");
      if (program_.undelivered) program_.undelivered(link, seq);
    }
    return seq;
  }
  Stream& s = *stream_for(link, peer, true);
  const std::string key = stream_key(s.link_session, peer);
  const uint64_t seq = s.next_seq++;
  const int64_t now = wall_ms();
  if (s.kept.size() >= opt_.max_kept) {
    // The peer took none of a full queue: it and this message are given up together, in order.
    log("queue to " + net_.endpoint(link) + " full: " + std::to_string(opt_.max_kept) +
        " messages wait for that peer");
    s.kept.push_back({seq, verb, text, now});
    give_up(s, key);
    return 0;
  }
  journal_.append(
      {"M", key, std::to_string(seq), verb == Verb::Veto ? "V" : "D", text, std::to_string(now)});
  if (s.kept.empty() && now - s.waiting_since_ms >= opt_.give_up_ms) s.rewound = true;
  s.kept.push_back({seq, verb, text, now});
  if (held_ == 0) pump(s);
  return seq;
}

void Delivery::release() {
  if (held_ == 0 || --held_ > 0) return;
  journal_.commit();
  for (auto& [key, s] : streams_)
    if (s.sent < s.kept.size()) pump(s);
}

std::vector<std::string> Delivery::known_peers(int link) const {
  auto it = peer_order_.find(link);
  return it == peer_order_.end() ? std::vector<std::string>{} : it->second;
}

// Sends what the stream has not sent since its last rewind, as far as the queue takes it.
void Delivery::pump(Stream& s) {
  if (s.link == 0) return;
  const bool bound = net_.is_bound(s.link);
  // A bound link waits for the peer's greeting: it may be another gateway's new start.
  if (bound && (!peer_sessions_.count(s.link) || !peer_sessions_.at(s.link).count(s.peer))) return;
  // What is past the give-up bound (as after a long stop) is given up, never sent again: a
  // receiver may have forgotten the session by then.
  if (!s.kept.empty() && wall_ms() - s.kept.front().queued_ms >= opt_.give_up_ms) return;
  while (s.sent < s.kept.size()) {
    if (s.sent == 0) {
      // Everything below the first kept was acknowledged or given up.
      const uint64_t floor = std::max(s.skip_to, s.rewound ? s.kept.front().seq - 1 : 0);
      if (floor != 0 && net_.send_to(s.link, s.peer, {Verb::Skip, floor, {}}) != SendResult::kSent)
        return;
      s.rewound = false;
    }
    const Kept& k = s.kept[s.sent];
    if (net_.send_to(s.link, s.peer, {k.verb, k.seq, k.text}) != SendResult::kSent) return;
    if (s.sent++ == 0) s.waiting_since_ms = wall_ms();
  }
}

void Delivery::rewind(int link, const std::string& peer) {
  if (Stream* s = stream_for(link, peer, false)) {
    s->sent = 0;
    s->rewound = true;
    pump(*s);
  }
}

void Delivery::on_connected(int link) { rewind(link, {}); }

void Delivery::on_hello(int link, const std::string& peer, const std::string& session) {
  if (session.empty()) return;
  if (!net_.is_bound(link)) {
    binder_session_[link] = session;
    return;
  }
  auto own = sessions_.find(link);
  if (own == sessions_.end()) return;
  peer_sessions_[link][peer] = session;
  auto& order = peer_order_[link];
  order.erase(std::remove(order.begin(), order.end(), peer), order.end());
  order.push_back(peer);
  if (order.size() > opt_.max_known_peers) forget_departed_peers(link);
  net_.send_to(link, peer, {Verb::Hello, 0, own->second});
  rewind(link, peer);
}

// Forgets the oldest peers of a listening link that are not connected, down to the bound. Their
// streams stay: what is kept for one is still given up in time, and a peer that greets again
// takes its numbering up where it was.
void Delivery::forget_departed_peers(int link) {
  auto& order = peer_order_[link];
  auto& known = peer_sessions_[link];
  const std::vector<std::string> connected = net_.peers(link);
  size_t excess = order.size() - opt_.max_known_peers;
  const size_t before = order.size();
  order.erase(std::remove_if(order.begin(), order.end(),
                             [&](const std::string& p) {
                               if (excess == 0 || std::find(connected.begin(), connected.end(),
                                                            p) != connected.end())
                                 return false;
                               known.erase(p);
                               --excess;
                               return true;
                             }),
              order.end());
  if (!forgot_peers_logged_.count(link) && order.size() < before) {
    forgot_peers_logged_.insert(link);
    log("more than " + std::to_string(opt_.max_known_peers) + " peers greeted " +
        net_.endpoint(link) + ": the oldest that left are forgotten");
  }
}

// A dialer's session is its routing id, so it is known before its HELLO is read; a peer of
// the old protocol has a routing id libzmq made, which is no session.
std::string Delivery::peer_session(int link, const std::string& peer) const {
  auto peers = peer_sessions_.find(link);
  if (peers != peer_sessions_.end())
    if (auto it = peers->second.find(peer); it != peers->second.end()) return it->second;
  return is_session(peer) ? peer : std::string();
}

// The key a receiver counts a sender's numbers under; empty when the sender named no session.
std::string Delivery::seen_key(const Inbound& in) const {
  auto own = sessions_.find(in.link);
  if (own == sessions_.end()) return {};
  if (net_.is_bound(in.link)) {
    const std::string peer = peer_session(in.link, in.peer);
    return peer.empty() ? std::string() : own->second + "/" + peer;
  }
  auto binder = binder_session_.find(in.link);
  return binder == binder_session_.end() ? std::string() : own->second + "/" + binder->second;
}

void Delivery::on_message(const Inbound& in) {
  const std::string key = seen_key(in);
  switch (in.msg.verb) {
    case Verb::Data:
    case Verb::Veto:
      if (!key.empty())
        receive(in, key);
      else if (!sessions_.count(in.link) || net_.is_bound(in.link))
        program_.deliver(in, false);
      // else: a binder's message before its HELLO; it sends again after greeting us.
      return;
    case Verb::Got:
      acknowledged(in.link, in.peer, in.msg.seq);
      return;
    case Verb::Skip:
      if (!key.empty()) {
        Seen& s = seen(key);
        if (in.msg.seq > s.highest) raise(s, key, in.msg.seq);
        s.link = in.link;
        s.peer = in.peer;
        s.answer = true;
      }
      return;
    case Verb::Ack: {
      // Feedback comes again with a message sent again: the program hears of each once.
      auto own = sessions_.find(in.link);
      if (own == sessions_.end()) {
        program_.deliver(in, false);
        return;
      }
      uint64_t& highest = feedback_[own->second];
      if (in.msg.seq <= highest) return;
      if (!program_.deliver(in, false)) return;
      highest = in.msg.seq;
      journal_.append({"A", own->second, std::to_string(highest)});
      return;
    }
    default:
      return;
  }
}

Delivery::Seen& Delivery::seen(const std::string& key) {
  auto [it, fresh] = seen_.try_emplace(key);
  if (fresh) it->second.raised_ms = wall_ms();
  return it->second;
}

void Delivery::raise(Seen& s, const std::string& key, uint64_t highest) {
  s.highest = highest;
  s.raised_ms = wall_ms();
  journal_.append({"H", key, std::to_string(highest), std::to_string(s.raised_ms)});
}

void Delivery::receive(const Inbound& in, const std::string& key) {
  Seen& s = seen(key);
  s.link = in.link;
  s.peer = in.peer;
  if (in.msg.seq <= s.highest) {
    s.answer = true;
    program_.deliver(in, true);
    return;
  }
  // After a gap the sender sends again from the first it still keeps.
  if (s.blocked || in.msg.seq != s.highest + 1) return;
  // The intent goes first: a restart that finds it without its number kept asks the table.
  const int64_t mark = program_.mark ? program_.mark() : 0;
  if (mark > 0) {
    journal_.append({"I", key, std::to_string(in.msg.seq), std::to_string(mark)});
    journal_.commit();
  }
  if (!program_.deliver(in, false)) {
    if (mark > 0) journal_.append({"i", key, std::to_string(in.msg.seq)});
    s.blocked = true;
    return;
  }
  raise(s, key, in.msg.seq);
  s.answer = true;
}

std::string Delivery::claim(const std::string& session, const std::string& key) {
  if (key.empty()) return "no key proven for session " + session.substr(0, 8) + "...";
  const int64_t now = wall_ms();
  auto [it, fresh] = owners_.try_emplace(session);
  Owner& o = it->second;
  if (fresh) {
    o.key = key;
  } else if (o.key != key) {
    return "key " + fingerprint(key) + " claims session " + session.substr(0, 8) +
           "..., which belongs to key " + fingerprint(o.key);
  }
  o.used_ms = now;
  // Written again now and then, so the time it was last used survives a restart roughly.
  if (fresh || now - o.journaled_ms >= std::min<int64_t>(3600000, opt_.forget_margin_ms / 4)) {
    journal_.append({"K", session, key, std::to_string(now)});
    o.journaled_ms = now;
  }
  return {};
}

// Forgets what is remembered of sending sessions idle past the sender's give-up bound and a
// margin. Forgetting a highest number cannot let a repeat in: every number up to it was
// delivered before the record last grew, so was queued before then too, and a sender keeps a
// message (and may send it again) only until its give-up bound after queueing it; past that,
// whatever comes under the session is new. Such a sender starts again with SKIP to below its
// first kept message, which the forgotten record takes as its new floor. A key's claim on a
// session is forgotten with the session's last record, so the session may then be claimed
// anew; it is kept while anything is still owed under it.
void Delivery::forget_idle(int64_t now) {
  const int64_t bound = opt_.give_up_ms + opt_.forget_margin_ms;
  next_forget_ms_ = now + std::min<int64_t>(60000, std::max<int64_t>(1, bound / 4));
  std::set<std::string> live;
  for (auto it = seen_.begin(); it != seen_.end();) {
    const Seen& s = it->second;
    if (!s.answer && !s.blocked && now - s.raised_ms > bound) {
      it = seen_.erase(it);
      continue;
    }
    const size_t slash = it->first.find('/');
    if (slash != std::string::npos) live.insert(it->first.substr(slash + 1));
    ++it;
  }
  for (const auto& [key, s] : streams_)
    if (!s.kept.empty() || s.skip_to != 0) live.insert(s.peer);
  std::erase_if(owners_, [&](const auto& o) {
    return now - o.second.used_ms > bound && !live.count(o.first);
  });
}

void Delivery::acknowledged(int link, const std::string& peer, uint64_t seq) {
  Stream* s = stream_for(link, peer, false);
  if (!s) return;
  size_t done = 0;
  while (!s->kept.empty() && s->kept.front().seq <= seq) {
    s->kept.pop_front();
    ++done;
  }
  if (s->skip_to != 0 && s->skip_to <= seq) s->skip_to = 0;
  if (done == 0) return;
  s->sent = s->sent > done ? s->sent - done : 0;
  s->waiting_since_ms = wall_ms();
  journal_.append({"G", stream_key(s->link_session, peer), std::to_string(seq)});
  if (s->kept.empty()) close_if_done(link);
}

void Delivery::on_batch_end() {
  // What GOT says is kept must be in the journal before the peer hears it.
  journal_.commit();
  for (auto& [key, s] : seen_) {
    s.blocked = false;
    if (!s.answer) continue;
    if (net_.send_to(s.link, s.peer, {Verb::Got, s.highest == 0 ? 1 : s.highest, {}}) ==
        SendResult::kFull)
      continue;
    s.answer = false;
  }
}

void Delivery::give_up(Stream& s, const std::string& key) {
  const uint64_t first = s.kept.front().seq, last = s.kept.back().seq;
  const int64_t age = (wall_ms() - s.kept.front().queued_ms) / 1000;
  journal_.append({"U", key, std::to_string(last)});
  log("gave up " + std::to_string(s.kept.size()) + " message(s) to " +
      (s.link ? net_.endpoint(s.link) : s.link_session) + ", numbers " + std::to_string(first) +
      " to " + std::to_string(last) + ": not acknowledged within " + std::to_string(age) +
      " s; the program is told UNDELIVERED");
  std::deque<Kept> lost;
  lost.swap(s.kept);
  s.sent = 0;
  s.skip_to = last;
  for (const Kept& k : lost)
    if (program_.undelivered && s.link) program_.undelivered(s.link, k.seq);
}

void Delivery::tick() {
  const int64_t now = wall_ms();
  std::vector<int> drained;
  for (auto& [key, s] : streams_) {
    if (s.kept.empty()) continue;
    if (now - s.kept.front().queued_ms >= opt_.give_up_ms) {
      give_up(s, key);
      drained.push_back(s.link);
      continue;
    }
    if (s.sent > 0 && now - s.waiting_since_ms >= opt_.resend_ms) {
      s.sent = 0;
      s.rewound = true;
    }
    pump(s);
  }
  for (int link : drained) close_if_done(link);
  if (now >= next_forget_ms_) forget_idle(now);
  journal_.commit();
  journal_.rewrite_if_grown();
}

size_t Delivery::kept() const {
  size_t n = 0;
  for (const auto& [key, s] : streams_) n += s.kept.size();
  return n;
}

void Delivery::restore_stream(const Record& r) {
  const std::string& kind = r[0];
  if (kind == "O" && r.size() >= 4) {
    Stream& s = streams_[r[1]];
    s.link_session = r[2];
    s.peer = r[3];
    return;
  }
  if (kind == "X" && r.size() >= 2) streams_.erase(r[1]);
  auto it = r.size() >= 3 ? streams_.find(r[1]) : streams_.end();
  if (it == streams_.end()) return;
  Stream& s = it->second;
  const uint64_t seq = number(r[2]);
  if (kind == "M" && r.size() >= 6) {
    s.kept.push_back(
        {seq, r[3] == "V" ? Verb::Veto : Verb::Data, r[4], static_cast<int64_t>(number(r[5]))});
  } else if (kind == "G" || kind == "U") {
    while (!s.kept.empty() && s.kept.front().seq <= seq) s.kept.pop_front();
    if (kind == "U") s.skip_to = std::max(s.skip_to, seq);
  } else if (kind != "N") {
    return;
  }
  s.next_seq = std::max(s.next_seq, kind == "N" ? seq : seq + 1);
}

void Delivery::restore(const std::vector<Record>& records) {
  // Every intent but the last was followed by its number in the same write or an earlier one.
  std::string intent_key;
  uint64_t intent_seq = 0;
  int64_t intent_mark = 0;
  for (const Record& r : records) {
    const std::string& kind = r[0];
    if (kind == "I" && r.size() >= 4) {
      intent_key = r[1];
      intent_seq = number(r[2]);
      intent_mark = static_cast<int64_t>(number(r[3]));
    } else if (kind == "i" && r.size() >= 3 && r[1] == intent_key) {
      intent_seq = 0;
    } else if (kind == "H" && r.size() >= 3) {
      Seen& s = seen_[r[1]];
      s.highest = std::max(s.highest, number(r[2]));
      // A record of before its time was kept counts from now.
      s.raised_ms =
          std::max(s.raised_ms, r.size() >= 4 ? static_cast<int64_t>(number(r[3])) : wall_ms());
    } else if (kind == "K" && r.size() >= 4) {
      Owner& o = owners_[r[1]];
      o.key = r[2];
      o.used_ms = o.journaled_ms = static_cast<int64_t>(number(r[3]));
    } else if (kind == "A" && r.size() >= 3) {
      feedback_[r[1]] = std::max(feedback_[r[1]], number(r[2]));
    } else {
      restore_stream(r);
    }
  }
  if (intent_seq != 0) settle_intent(intent_key, intent_seq, intent_mark);
}

// The one delivery a kill may have cut: found in the table, it counts as delivered.
void Delivery::settle_intent(const std::string& key, uint64_t seq, int64_t mark) {
  Seen& s = seen(key);
  if (seq != s.highest + 1 || !program_.written_since || !program_.written_since(mark)) return;
  raise(s, key, seq);
  log("found delivery " + std::to_string(seq) + " in the table after the restart");
}

void Delivery::snapshot(std::vector<Record>& out) const {
  for (const auto& [key, s] : streams_) {
    if (key[0] == '\x01') continue;  // sent once, owed nothing
    out.push_back({"O", key, s.link_session, s.peer});
    out.push_back({"N", key, std::to_string(s.next_seq)});
    if (s.skip_to) out.push_back({"U", key, std::to_string(s.skip_to)});
    for (const Kept& k : s.kept)
      out.push_back({"M", key, std::to_string(k.seq), k.verb == Verb::Veto ? "V" : "D", k.text,
                     std::to_string(k.queued_ms)});
  }
  for (const auto& [key, s] : seen_)
    out.push_back({"H", key, std::to_string(s.highest), std::to_string(s.raised_ms)});
  for (const auto& [session, o] : owners_)
    out.push_back({"K", session, o.key, std::to_string(o.used_ms)});
  for (const auto& [key, n] : feedback_) out.push_back({"A", key, std::to_string(n)});
}

}  // namespace kvgw
