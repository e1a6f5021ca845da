// Delivery between gateways that loses nothing and repeats nothing. Each side of a link that
// names a session numbers what it sends to each peer and keeps it until the peer answers GOT,
// which the peer sends only once the message is written to its program's table; it sends the
// kept messages again, in order, after a redial, when the peer greets it again, and when no
// answer came for a while. A receiver delivers a number once and only after the one before
// it, so repeats and messages after a gap are dropped (the gap is sent again). What is not
// acknowledged within a bound is given up: its program is told the number, the receiver is
// told to skip it. Everything owed is kept in the journal, so either gateway may restart.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/gateway/journal.h"
#include "tools/gateway/network.h"

namespace kvgw {

struct DeliveryOptions {
  int64_t give_up_ms = 300000;  // a message not acknowledged this long after it was queued
  int resend_ms = 4000;         // no answer this long: the kept messages are sent again
  size_t max_kept = 100000;     // messages kept for one peer; more are refused at once
  // What a receiver remembers of a sending session (the highest number delivered, the key
  // that owns it) is forgotten once the session was idle for give_up_ms and this much more.
  // A sender whose give-up bound passes this gateway's by more than the margin could have a
  // message delivered twice after that.
  int64_t forget_margin_ms = 24 * 3600 * 1000;
  // Peers a listening link remembers after they left (their session, for what is kept for
  // them): past this the oldest that is not connected is forgotten, so greetings under ever new
  // sessions cannot grow the gateway without bound.
  size_t max_known_peers = 1024;
};

class Delivery {
 public:
  // What the delivery needs of the relay above it.
  struct Program {
    // Writes a DATA or VETO (or an ACK of feedback) to the program the link delivers to.
    // `repeat`: this number was delivered before (only feedback is answered again). False
    // when it could not be written now; the sender will send it again.
    std::function<bool(const Inbound& in, bool repeat)> deliver;
    // The message `seq` sent on `link` will not be delivered: the program is told.
    std::function<void(int link, uint64_t seq)> undelivered;
    // How far the program's table reaches before a delivery (0: unknown), and whether a
    // delivery reached it since: what a gateway killed in mid-delivery finds out on restart.
    std::function<int64_t()> mark;
    std::function<bool(int64_t mark)> written_since;
  };

  // `net`, `journal` must outlive the delivery.
  Delivery(Network& net, Journal& journal, DeliveryOptions opt, Program program,
           std::function<void(const std::string&)> log);

  // The relay opened `link` under `session` (empty: no delivery guarantees on it).
  void link_opened(int link, const std::string& session);
  // The program closed the link: it closes once every kept message is acknowledged or given
  // up.
  void close_when_done(int link);

  // Numbers a DATA or VETO, keeps it and sends it when it can; `peer` on a bound link, empty
  // on a dialed one. Returns its number; 0 when it was refused (the program is told).
  uint64_t send(int link, const std::string& peer, Verb verb, const std::string& text);
  // Between hold() and release(), what send() numbers and keeps waits; release() commits the
  // journal and then sends it all in a row. A burst of sends is kept before any of it leaves,
  // and the network takes it at once rather than one message per wake of its thread.
  void hold() { ++held_; }
  void release();
  // The peers of a bound link that greeted it with a session, most recent last, even when not
  // connected now.
  std::vector<std::string> known_peers(int link) const;

  // From the network.
  void on_message(const Inbound& in);
  void on_hello(int link, const std::string& peer, const std::string& session);
  void on_connected(int link);
  void on_batch_end();
  // A peer that proved CURVE key `key` speaks for `session`: the session is the key's that
  // first presented it, for good (the journal keeps it). The reason to refuse, or empty.
  std::string claim(const std::string& session, const std::string& key);
  // Sends what is waiting, sends again what is overdue, gives up what is too old. Once a turn.
  void tick();

  // The journal's records of the delivery, on restart; then the links are opened again.
  void restore(const std::vector<Record>& records);
  void snapshot(std::vector<Record>& out) const;

  size_t kept() const;  // messages not yet acknowledged, over every peer

 private:
  struct Kept {
    uint64_t seq;
    Verb verb;
    std::string text;
    int64_t queued_ms;  // wall clock, so the bound holds across a restart
  };
  struct Stream {
    std::string link_session;
    std::string peer;  // empty on a dialed link
    int link = 0;      // 0 while the link is not open
    uint64_t next_seq = 1;
    uint64_t skip_to = 0;  // given up to here: SKIP goes before the next message sent
    std::deque<Kept> kept;
    size_t sent = 0;  // how many of `kept` went out since the last rewind
    int64_t waiting_since_ms = 0;
    // Sent again from the start, or idle past the give-up bound: the next send first tells
    // the peer, with SKIP, that nothing below the first kept is owed any more, since a peer
    // that forgot the stream would otherwise wait for numbers that never come again.
    bool rewound = true;
  };
  struct Seen {
    int link = 0;
    std::string peer;
    uint64_t highest = 0;
    bool answer = false;    // GOT is due
    bool blocked = false;   // a delivery failed in this batch: the rest waits for the resend
    int64_t raised_ms = 0;  // wall clock when `highest` last grew (or the record began)
  };
  struct Owner {
    std::string key;           // the CURVE public key the session belongs to
    int64_t used_ms = 0;       // last claimed
    int64_t journaled_ms = 0;  // last written to the journal
  };
  Stream* stream_for(int link, const std::string& peer, bool create);
  std::string stream_key(const std::string& link_session, const std::string& peer) const;
  std::string seen_key(const Inbound& in) const;
  std::string peer_session(int link, const std::string& peer) const;
  Seen& seen(const std::string& key);
  void raise(Seen& s, const std::string& key, uint64_t highest);
  void forget_idle(int64_t now);
  void forget_departed_peers(int link);
  void receive(const Inbound& in, const std::string& key);
  void acknowledged(int link, const std::string& peer, uint64_t seq);
  void give_up(Stream& s, const std::string& key);
  void pump(Stream& s);
  void rewind(int link, const std::string& peer);
  void close_if_done(int link);
  void restore_stream(const Record& r);
  void settle_intent(const std::string& key, uint64_t seq, int64_t mark);
  void log(const std::string& line) const;

  Network& net_;
  Journal& journal_;
  DeliveryOptions opt_;
  Program program_;
  std::function<void(const std::string&)> log_;
  std::map<int, std::string> sessions_;        // link -> its session
  std::map<int, std::string> binder_session_;  // dialed link -> the binder's session
  std::map<int, std::map<std::string, std::string>> peer_sessions_;  // bound link -> peers
  std::map<int, std::vector<std::string>> peer_order_;               // bound link -> greeting order
  std::set<int> forgot_peers_logged_;  // bound links that said they forget peers
  std::map<std::string, Stream> streams_;
  std::map<std::string, Seen> seen_;
  std::map<std::string, Owner> owners_;  // dialer session -> the key that owns it
  int64_t next_forget_ms_ = 0;
  std::map<std::string, uint64_t> feedback_;  // dialed link session -> highest ACK delivered
  std::vector<int> closing_;
  int held_ = 0;
};

}  // namespace kvgw
