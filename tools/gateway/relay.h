// What the gateway does with the requests of the programs on its own machine, and with what
// arrives from the network for them. A program sends its request's texts as data first (a
// socket address and port, or the text to send), then the request as a value:
//
//   CONNECT      dial the gateway bound at the address and port; it becomes the current link
//   BIND         listen at the address and port; the listening link becomes the current link
//   SENDDATA     send the text on the current link as DATA
//   SENDVETO     send the text on the current link as VETO
//   CLOSE        close the program's links, once what they still owe is delivered
//   MULTISENDON  / MULTISENDOFF  a listening link sends to every peer / to the last one heard
//   FEEDBACKON   / FEEDBACKOFF   a listening link acknowledges / does not acknowledge each
//                DATA and VETO it delivers
//
// Each program has its own texts, links and switches, known by its server name. The links
// and switches, the texts not yet used and every message owed are kept in the journal, so a
// restarted gateway opens the links again and delivers what it owed.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/gateway/delivery.h"
#include "tools/gateway/journal.h"
#include "tools/gateway/network.h"

namespace kvgw {

// Delivery to a program of this machine. Each answers whether the message is written (a
// table that stays locked keeps it out); what is not written is sent again by the peer.
class LocalSide {
 public:
  virtual ~LocalSide() = default;
  virtual bool deliver_data(const std::string& server, const std::string& text) = 0;
  virtual bool deliver_value(const std::string& server, const std::string& value) = 0;
  // How far the programs' table reaches, taken before a delivery; 0 when it cannot tell.
  virtual int64_t mark() { return 0; }
  // Whether this side wrote anything to the table after `mark`: asked after a restart, for
  // the one delivery the gateway may have been killed in the middle of.
  virtual bool written_since(int64_t /*mark*/) { return false; }
};

// The value delivered after each DATA, the one after each acknowledgment, the one after a
// SENDDATA or SENDVETO refused because its text cannot travel (the data before it says why),
// and the one that tells a program a message of its own was given up (after data with the
// message's number).
inline constexpr const char* kDataArrival = "DATA_ARRIVAL";
inline constexpr const char* kFeedback = "FEEDBACK";
inline constexpr const char* kRefused = "REFUSED";
inline constexpr const char* kUndelivered = "UNDELIVERED";

class Relay : public NetworkEvents {
 public:
  // `net`, `local` and `journal` must outlive the relay; without a journal nothing is kept
  // across a restart.
  Relay(Network& net, LocalSide& local, std::function<void(const std::string&)> log,
        Journal* journal = nullptr, DeliveryOptions delivery = {});

  // A data message from a program: kept for its next request.
  void data(const std::string& server, const std::string& text);
  // A value message from a program. Anything but the requests above is logged and dropped;
  // a request without the texts it needs is refused with a log line and uses none. A text
  // the wire cannot carry (over the network's bound, or holding a NUL byte) is refused with a
  // log line and told to the program: data "<request> refused: <why>", then value REFUSED.
  void request(const std::string& server, const std::string& value);

  // What the network accepted: DATA is delivered as data followed by DATA_ARRIVAL, VETO as
  // the value it names, ACK as data "ACK <seq>" followed by FEEDBACK.
  void on_message(const Inbound& in) override { delivery_.on_message(in); }
  void on_hello(int link, const std::string& peer, const std::string& session) override;
  void on_connected(int link) override { delivery_.on_connected(link); }
  std::string on_claim(int, const std::string& session, const std::string& key) override {
    return delivery_.claim(session, key);
  }
  void on_batch_end() override { delivery_.on_batch_end(); }
  // Once a turn: sends what waits, gives up what is too old.
  void tick() { delivery_.tick(); }
  // Requests taken between the two are kept in the journal before any of their messages is
  // sent; the end sends them in a row (Delivery::hold).
  void begin_burst() { delivery_.hold(); }
  void end_burst() { delivery_.release(); }
  // The same as on_message, for callers that poll with a message callback.
  void inbound(const Inbound& in) { on_message(in); }

  // Takes the journal's records after a restart: the links are opened again.
  void restore(const std::vector<Record>& records);

  // The program's current link, 0 for none; for tests and the gateway's status.
  int current_link(const std::string& server) const;
  size_t kept() const { return delivery_.kept(); }
  // The texts kept for the program's next request.
  size_t queued_texts(const std::string& server) const;

 private:
  struct Session {
    std::deque<std::string> texts;
    int link = 0;  // the current link, which requests go out on
    // Every link the program opened and has not closed: a CONNECT or BIND after another keeps
    // the earlier link delivering, and CLOSE closes them all.
    std::vector<int> links;
    bool multisend = false;
    bool feedback = false;
    size_t dropped = 0;  // texts dropped since the last request
  };
  struct Opened {
    std::string server, session, address, port;
    bool bound = false;
  };
  bool take(Session& s, const std::string& server, const std::string& what, size_t n,
            std::deque<std::string>* out);
  void open(const std::string& server, bool bound, const std::string& address,
            const std::string& port, const std::string& session);
  void open_request(const std::string& server, Session& s, const std::string& value);
  void send_request(const std::string& server, Session& s, const std::string& value);
  void switch_request(const std::string& server, Session& s, bool* flag, bool on);
  void send(const std::string& server, Session& s, Verb verb, const std::string& text);
  void close_all(Session& s);
  bool deliver(const Inbound& in, bool repeat);
  bool deliver_data(const std::string& server, const Inbound& in);
  void undelivered(int link, uint64_t seq);
  void snapshot(std::vector<Record>& out) const;
  void log(const std::string& line) const;

  Network& net_;
  LocalSide& local_;
  std::function<void(const std::string&)> log_;
  Journal own_journal_;  // keeps nothing: used when none is given
  Journal& journal_;
  Delivery delivery_;
  std::map<std::string, Session> sessions_;
  std::map<int, std::string> owners_;  // link -> the program it delivers to
  std::map<int, Opened> opened_;       // link -> how it was opened, for the journal
  // "link/peer" -> the message whose data block is written and whose DATA_ARRIVAL is not yet
  std::map<std::string, uint64_t> arrival_owed_;
};

}  // namespace kvgw
