#include "tools/gateway/tcpip_server.h"

#include <cstdlib>

#include "base/dbf_table.h"
#include "comm/message_table.h"
#include "kv.h"
#include "platform/clock.h"

namespace kvgw {

namespace {

constexpr const char* kRequests[] = {"CONNECT",      "BIND",       "SENDDATA",
                                     "SENDVETO",     "CLOSE",      "MULTISENDON",
                                     "MULTISENDOFF", "FEEDBACKON", "FEEDBACKOFF"};

void modes(int flag, int flag2, int flag3) {
  kv::process().publics.set("KV_FLAG", kv::Value(flag));
  kv::process().publics.set("KV_FLAG2", kv::Value(flag2));
  kv::process().publics.set("KV_FLAG3", kv::Value(flag3));
}

// The first name of the current target list: the sender of the message being handled.
std::string sender() {
  const kv::Value& t = kv::sysmem(kv::sm::kTargets);
  if (!t.is_list() || t.size() == 0) return {};
  return kv::trim(t[1].text_or_empty());
}

}  // namespace

TcpipServer::TcpipServer(const std::string& dir, std::function<void(const std::string&)> log)
    : log_(std::move(log)) {
  using kv::Value;
  // Another program may hold a shared table for a moment (a sharing violation), or a lock the
  // gateway needs: the open or append is abandoned, as programs on the framework do, and the
  // next turn reads again (a delivery is written again, see write()). Any other error ends the
  // gateway as the framework's default does, after a log line.
  previous_handler_ = kv::set_error_handler([this](const kv::ErrorRecord& e) -> Value {
    if (!e.candefault) {
      this->log(kv::describe(e));
      std::exit(1);
    }
    if (refused_++ == 0) this->log("waiting: " + kv::describe(e));
    return Value(false);
  });
  kv::KV_ON();
  kv::KV_NEWSERVER(Value("TCPIP"), Value("GATEWAY"), Value("kvgateway"));
  // The input channel GW:IN:S, where data blocks land.
  modes(1, 1, 1);
  kv::KV_NEWATOM(Value("GW"));
  kv::KV_NEWSHELL(Value("IN"));
  kv::KV_NEWSUBSHELL(Value("S"));
  // Circuit GW: branch TURN (on) polls the network; branch REQ (off) only holds the vetos'
  // resistances, which fire when their veto does.
  modes(4, 3, 2);
  kv::KV_NEWCIRCUIT(Value("GW"));
  kv::KV_MSWITCH(Value("ON"));
  kv::KV_NEWBRANCH(Value("TURN"));
  kv::KV_BSWITCH(Value("ON"));
  kv::KV_NRESIS(Value("POLL"));
  kv::KV_NEWBRANCH(Value("REQ"));
  kv::KV_NRESIS(Value("RECEIVE"));
  for (const char* r : kRequests) kv::KV_NRESIS(Value(r));

  kv::process().procedures.add("KVGW_POLL", [this](kv::Args) -> Value {
    // The first message check skips what the table held before it: requests written before
    // this line are not seen.
    if (!ready_) this->log("ready");
    ready_ = true;
    // A turn without a new refusal read the table again.
    if (refused_ > 0 && refused_ == refused_last_turn_) {
      this->log("the shared tables are free again, after " + std::to_string(refused_) +
                " abandoned " + (refused_ == 1 ? "try" : "tries"));
      refused_ = 0;
    }
    refused_last_turn_ = refused_;
    // Data no request follows leaves the input channel at once, for the relay's bound.
    if (!block_senders_.empty()) take_blocks(sender());
    if (stop_) kv::KV_SHUTDOWN();
    // A turn that read a record may have more behind it; one that read none waits.
    const int64_t read = kv::server_field(kv::srv::kLastMessage).int_or(0);
    const bool moved = read != last_read_;
    last_read_ = read;
    if (between_turns_) between_turns_(moved ? 0 : 2);
    return Value();
  });
  kv::process().procedures.add("KVGW_RECEIVE", [this](kv::Args) -> Value {
    on_receive();
    return Value();
  });
  kv::KV_NEWR(Value("KVGW_POLL()"), Value("Circuits\\GW\\TURN\\POLL"));
  kv::KV_NEWR(Value("KVGW_RECEIVE()"), Value("Circuits\\GW\\REQ\\RECEIVE"));
  for (const char* r : kRequests) {
    std::string proc = std::string("KVGW_") + r;
    std::string value = r;
    kv::process().procedures.add(proc, [this, value](kv::Args) -> Value {
      on_request(value);
      return Value();
    });
    kv::KV_NEWR(Value(proc + "()"), Value(std::string("Circuits\\GW\\REQ\\") + r));
  }

  modes(4, 3, 3);
  auto veto = [](const std::string& name) {
    kv::KV_NEWVETO(Value(name));
    kv::KV_NEWCIRCUIT(Value("GW"));
    kv::KV_NEWBRANCH(Value("REQ"));
    kv::KV_NRESIS(Value(name));
  };
  veto("RECEIVE");
  for (const char* r : kRequests) veto(r);
  kv::KV_NEWCHANNEL(Value("IN"));
  kv::KV_NEWATOM(Value("GW"));
  kv::KV_NEWSHELL(Value("IN"));
  kv::KV_NEWSUBSHELL(Value("S"));
  kv::KV_RECVETO(Value("RECEIVE"));
  kv::KV_SICH(Value("IN"));

  kv::KV_SVSL(Value("2"));
  kv::KV_SVSP(Value(dir));
}

void TcpipServer::run(std::function<void(int wait_ms)> between_turns) {
  between_turns_ = std::move(between_turns);
  kv::KV_FIREON();
}

void TcpipServer::on_receive() {
  if (kv::KV_RTCON().logical_or(false)) {
    kv::KV_ACCCON();
    log("accepted " + kv::trim(kv::KV_GSSNAME().text_or_empty()));
  } else if (kv::KV_RTSD().logical_or(false)) {
    // The block is stored after this veto returns; its sender is known only now.
    block_senders_.push_back(sender());
  }
}

TcpipServer::~TcpipServer() { kv::set_error_handler(std::move(previous_handler_)); }

void TcpipServer::on_request(const std::string& value) {
  if (!relay_) return;
  // A value fires the last veto whose name begins with it: "C" would fire CLOSE. Requests are
  // whole names, so anything else fires nothing.
  const std::string received = kv::KV_RVNAME().text_or_empty();
  if (!kv::exact_match(received, value)) {
    log("ignored \"" + received + "\" from " + sender() + ": not a request");
    return;
  }
  const std::string from = sender();
  take_blocks(from);
  relay_->request(from, value);
}

// The blocks that arrived since they were last taken, each to its own sender's texts.
void TcpipServer::take_blocks(const std::string& from) {
  if (!relay_) return;
  if (kv::KV_OPCH(kv::Value("IN")).logical_or(false)) {
    std::vector<std::string> texts;
    kv::KV_GTFE();
    for (int64_t i = 0, n = kv::KV_AEC().int_or(0); i < n; ++i, kv::KV_GTNE())
      texts.push_back(kv::KV_EVALUE().text_or_empty());
    kv::KV_CLEARCH();
    kv::KV_CLOSECH();
    for (size_t i = 0; i < texts.size(); ++i)
      relay_->data(i < block_senders_.size() ? block_senders_[i] : from, texts[i]);
    block_senders_.erase(block_senders_.begin(),
                         block_senders_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                      texts.size(), block_senders_.size())));
  }
}

// A delivery that a refused lock kept out of the table is written again after a moment: the
// lock is a local server's append, and a delivery lost here is lost for good.
template <typename Send>
void TcpipServer::write(const std::string& server, Send send) {
  // About a second in all, by the clock: a refused lock waits its patience on each try, but an
  // open that a sharing violation refuses returns at once.
  const int64_t give_up = kv::platform::monotonic_ms() + 1000;
  for (;;) {
    kv::sysmem(kv::sm::kTargets) = kv::Value::list_of({kv::Value(server)});
    const uint64_t before = kv::message_table::unwritten_requests();
    send();
    if (kv::message_table::unwritten_requests() == before) return;
    if (kv::platform::monotonic_ms() >= give_up) {
      log("lost a delivery to " + server + ": the message table stayed locked");
      return;
    }
    kv::platform::sleep_ms(1);
  }
}

void TcpipServer::deliver_data(const std::string& server, const std::string& text) {
  write(server, [&] { kv::KV_CSD(kv::Value(text)); });
}

void TcpipServer::deliver_value(const std::string& server, const std::string& value) {
  write(server, [&] { kv::KV_CSV(kv::Value(value)); });
}

}  // namespace kvgw
