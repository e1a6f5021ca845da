// What the gateway does with the requests of the programs on its own machine, and with what
// arrives from the network for them. A program sends its request's texts as data first (a
// socket address and port, or the text to send), then the request as a value:
//
//   CONNECT      dial the gateway bound at the address and port; it becomes the current link
//   BIND         listen at the address and port; the listening link becomes the current link
//   SENDDATA     send the text on the current link as DATA
//   SENDVETO     send the text on the current link as VETO
//   CLOSE        close the current link
//   MULTISENDON  / MULTISENDOFF  a listening link sends to every peer / to the last one heard
//   FEEDBACKON   / FEEDBACKOFF   a listening link acknowledges / does not acknowledge each
//                DATA and VETO it delivers
//
// Each program has its own texts, links and switches, known by its server name.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/gateway/network.h"

namespace kvgw {

// Delivery to a program of this machine.
class LocalSide {
 public:
  virtual ~LocalSide() = default;
  virtual void deliver_data(const std::string& server, const std::string& text) = 0;
  virtual void deliver_value(const std::string& server, const std::string& value) = 0;
};

// The value delivered after each DATA, the one after each acknowledgment, and the one after a
// SENDDATA or SENDVETO refused because its text cannot travel (the data before it says why).
inline constexpr const char* kDataArrival = "DATA_ARRIVAL";
inline constexpr const char* kFeedback = "FEEDBACK";
inline constexpr const char* kRefused = "REFUSED";

class Relay {
 public:
  // `net` and `local` must outlive the relay.
  Relay(Network& net, LocalSide& local, std::function<void(const std::string&)> log);

  // A data message from a program: kept for its next request.
  void data(const std::string& server, const std::string& text);
  // A value message from a program. Anything but the requests above is logged and dropped;
  // a request without the texts it needs is refused with a log line and uses none. A text
  // the wire cannot carry (over the network's bound, or holding a NUL byte) is refused with a
  // log line and told to the program: data "<request> refused: <why>", then value REFUSED.
  void request(const std::string& server, const std::string& value);
  // What the network accepted: DATA is delivered as data followed by DATA_ARRIVAL, VETO as
  // the value it names, ACK as data "ACK <seq>" followed by FEEDBACK.
  void inbound(const Inbound& in);

  // The program's current link, 0 for none; for tests and the gateway's status.
  int current_link(const std::string& server) const;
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
  bool take(Session& s, const std::string& server, const std::string& what, size_t n,
            std::deque<std::string>* out);
  void log(const std::string& line) const;

  Network& net_;
  LocalSide& local_;
  std::function<void(const std::string&)> log_;
  std::map<std::string, Session> sessions_;
  std::map<int, std::string> owners_;  // link -> the program it delivers to
};

}  // namespace kvgw
