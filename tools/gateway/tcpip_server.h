// The gateway on the framework: server TCPIP at level 2 on a shared directory. Its receive
// veto accepts every connect request and notes who sent each data block; its vetos CONNECT,
// BIND, SENDDATA, SENDVETO, CLOSE, MULTISENDON, MULTISENDOFF, FEEDBACKON and FEEDBACKOFF hand
// the sender's blocks and the request to the relay, when the value received is the veto's whole
// name (the framework also fires a veto for a prefix of it). Deliveries from the network are
// written to the message table for the server they are for, under that server's own connect
// request. With a journal, the connections it accepted and how far it read the table survive
// a restart: it reads on from there, and knows the programs it served. Between turns it takes
// every new record there is in one open of the table (take_records), and leaves to the
// framework's message check only what it does not handle the vetos' way.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file_watch.h"
#include "tools/gateway/journal.h"
#include "tools/gateway/relay.h"

namespace kvgw {

class TcpipServer : public LocalSide {
 public:
  // Switches the framework on and creates the server TCPIP at level 2 on `dir`.
  // It also installs the framework's error handler for the gateway, until it is destroyed.
  // `journal`, when given, must outlive the server.
  explicit TcpipServer(const std::string& dir, std::function<void(const std::string&)> log,
                       Journal* journal = nullptr);
  ~TcpipServer();
  TcpipServer(const TcpipServer&) = delete;
  TcpipServer& operator=(const TcpipServer&) = delete;
  // Takes the journal's records after a restart, before run().
  void restore(const std::vector<Record>& records);

  // The relay that takes the requests; must outlive the firing loop.
  void attach(Relay* relay) { relay_ = relay; }
  // Runs the server's firing loop for good; `between_turns` runs once a turn (the network's
  // poll, which also bounds how fast the loop spins) with the milliseconds it may wait: none
  // while the message table still offers records, since it hands over one a turn, and the
  // wait otherwise ends early when wait_handle() becomes readable (the table changed).
  void run(std::function<void(int wait_ms)> between_turns);
  // A descriptor that becomes readable when the message table may have changed; -1 when the
  // system has none, or while a change that brought nothing rests the watch (then the wait is
  // a millisecond).
  int wait_handle() const;
  // Makes run() return at the end of the turn; safe to call from between_turns.
  void stop() { stop_ = true; }

  bool deliver_data(const std::string& server, const std::string& text) override;
  bool deliver_value(const std::string& server, const std::string& value) override;
  int64_t mark() override;
  bool written_since(int64_t mark) override;

 private:
  void on_turn();
  bool take_records();
  void on_receive();
  void on_request(const std::string& value);
  void take_blocks(const std::string& from);
  template <typename Send>
  bool write(const std::string& server, Send send);
  void log(const std::string& line) const {
    if (log_) log_(line);
  }

  std::function<void(const std::string&)> log_;
  std::string table_;                               // the message table's path
  std::unique_ptr<kv::platform::FileWatch> watch_;  // changes of the message table
  Relay* relay_ = nullptr;
  std::function<void(int wait_ms)> between_turns_;
  std::vector<std::string> block_senders_;  // who sent each data block not yet read
  bool ready_ = false;
  int64_t last_read_ = -1;  // the server's last message record at the previous turn
  int turns_unasked_ = 0;   // turns since the network was last asked
  int64_t last_asked_ms_ = 0;
  bool wrote_ = false;         // a delivery was written since the last turn
  bool saw_change_ = false;    // the last turn's look at the watch found a change
  int idle_changes_ = 0;       // changes in a row that brought nothing
  int64_t rest_until_us_ = 0;  // the watch is left unset until then
  kv::ErrorHandler previous_handler_;
  uint64_t refused_ = 0;  // opens and appends abandoned since the tables were last free
  uint64_t refused_last_turn_ = 0;
  bool stop_ = false;
  Journal* journal_ = nullptr;
  std::map<std::string, int64_t> ids_;  // program -> the connection it made to TCPIP
};

}  // namespace kvgw
