// The gateway on the framework: server TCPIP at level 2 on a shared directory. Its receive
// veto accepts every connect request and notes who sent each data block; its vetos CONNECT,
// BIND, SENDDATA, SENDVETO, CLOSE, MULTISENDON, MULTISENDOFF, FEEDBACKON and FEEDBACKOFF hand
// the sender's blocks and the request to the relay, when the value received is the veto's whole
// name (the framework also fires a veto for a prefix of it). Deliveries from the network are
// written to the message table for the server they are for, under that server's own connect
// request.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "tools/gateway/relay.h"

namespace kvgw {

class TcpipServer : public LocalSide {
 public:
  // Switches the framework on and creates the server TCPIP at level 2 on `dir`.
  // It also installs the framework's error handler for the gateway, until it is destroyed.
  explicit TcpipServer(const std::string& dir, std::function<void(const std::string&)> log);
  ~TcpipServer();
  TcpipServer(const TcpipServer&) = delete;
  TcpipServer& operator=(const TcpipServer&) = delete;

  // The relay that takes the requests; must outlive the firing loop.
  void attach(Relay* relay) { relay_ = relay; }
  // Runs the server's firing loop for good; `between_turns` runs once a turn (the network's
  // poll, which also bounds how fast the loop spins) with the milliseconds it may wait: none
  // while the message table still offers records, since it hands over one a turn.
  void run(std::function<void(int wait_ms)> between_turns);
  // Makes run() return at the end of the turn; safe to call from between_turns.
  void stop() { stop_ = true; }

  void deliver_data(const std::string& server, const std::string& text) override;
  void deliver_value(const std::string& server, const std::string& value) override;

 private:
  void on_receive();
  void on_request(const std::string& value);
  void take_blocks(const std::string& from);
  template <typename Send>
  void write(const std::string& server, Send send);
  void log(const std::string& line) const {
    if (log_) log_(line);
  }

  std::function<void(const std::string&)> log_;
  Relay* relay_ = nullptr;
  std::function<void(int wait_ms)> between_turns_;
  std::vector<std::string> block_senders_;  // who sent each data block not yet read
  bool ready_ = false;
  int64_t last_read_ = -1;  // the server's last message record at the previous turn
  kv::ErrorHandler previous_handler_;
  uint64_t refused_ = 0;  // opens and appends abandoned since the tables were last free
  uint64_t refused_last_turn_ = 0;
  bool stop_ = false;
};

}  // namespace kvgw
