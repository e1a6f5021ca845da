#include "tools/gateway/tcpip_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/dbf_format.h"
#include "base/dbf_table.h"
#include "comm/message_table.h"
#include "kv.h"
#include "platform/clock.h"
#include "runtime/message_check.h"
#include "runtime/shared_files.h"
#include "runtime/shared_tables.h"

namespace kvgw {

namespace {

// The longest a turn with nothing to do waits: the delivery's timers run once a turn.
constexpr int kIdleWaitMs = 50;
// Turns that read a record each, at most, before the network is asked again; and the longest
// time between two asks while records come.
constexpr int kTurnsPerPoll = 32;
constexpr int64_t kPollEveryMs = 2;
// Changes of the table in a row that brought this server nothing (the programs deleting what
// they handled, or messages between other servers) leave the watch unset for a while, while the
// network is still waited for: each watch set costs the next writer of the table a notice and
// this gateway a wake, and a program working through a backlog would pay that twice a message.
// The gateway's own writes and a program deleting what was delivered to it make a change or two
// of that kind after each delivery: those are waited on as ever, so an answer is seen at once.
constexpr int kIdleChangesBeforeRest = 3;
constexpr int kRestMs = 1;
// Records one pass over the message table takes at most, so the network is asked in between.
constexpr int64_t kRecordsPerPass = 256;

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

TcpipServer::TcpipServer(const std::string& dir, std::function<void(const std::string&)> log,
                         Journal* journal)
    : log_(std::move(log)),
      table_(kv::shared_path(dir, kv::shared::kMessageFile)),
      watch_(std::make_unique<kv::platform::FileWatch>(table_)),
      journal_(journal) {
  using kv::Value;
  // Another program may hold a shared table for a moment (a sharing violation), or a lock the
  // gateway needs: the open or append is abandoned, as programs on the framework do, and the
  // next turn reads again (a delivery is written again, see write()). Any other error ends the
  // gateway as the framework's default does, after a log line.
  previous_handler_ = kv::set_error_handler([this](const kv::ErrorRecord& e) -> Value {
    if (!e.candefault) {
      this->log(kv::describe_with_system_text(e));
      std::exit(1);
    }
    if (refused_++ == 0) this->log("waiting: " + kv::describe_with_system_text(e));
    return Value(false);
  });
  kv::KV_ON();
  // Level 2 and the directory first, so that the server registers in KV1.DBF as it is made:
  // programs that check a target's registration before connecting find TCPIP there.
  kv::KV_SVSL(Value("2"));
  kv::KV_SVSP(Value(dir));
  const uint64_t refused_before = refused_;
  kv::KV_NEWSERVER(Value("TCPIP"), Value("GATEWAY"), Value("kvgateway"));
  // KV1.DBF held by another program at this moment would leave TCPIP unregistered for good:
  // register again for about a second, then say so.
  if (refused_ != refused_before) {
    bool registered = false;
    for (const int64_t give_up = kv::platform::monotonic_ms() + 1000;
         !registered && kv::platform::monotonic_ms() < give_up;) {
      kv::platform::sleep_ms(5);
      const uint64_t before = refused_;
      kv::register_shared_server(Value("TCPIP"), Value("GATEWAY"), Value("kvgateway"));
      registered = refused_ == before;
    }
    if (!registered)
      this->log(
          "not registered in KV1.DBF, which stayed held: programs that look TCPIP up "
          "there cannot connect");
  }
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
    on_turn();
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

  if (journal_)
    journal_->add_source([this](std::vector<Record>& out) {
      for (const auto& [server, id] : ids_) out.push_back({"C", server, std::to_string(id)});
      if (last_read_ > 0) out.push_back({"P", std::to_string(last_read_)});
    });
}

void TcpipServer::restore(const std::vector<Record>& records) {
  int64_t position = 0;
  for (const Record& r : records) {
    if (r[0] == "C" && r.size() >= 3) ids_[r[1]] = std::stoll("0" + r[2]);
    if (r[0] == "P" && r.size() >= 2) position = std::stoll("0" + r[1]);
  }
  // The programs' connections to TCPIP stay in the table: their requests are known again.
  kv::Value& ids = kv::server_field(kv::srv::kConnectionIds);
  if (!ids.is_list()) ids = kv::Value::new_list();
  for (const auto& [server, id] : ids_) ids.list()->push_back(kv::Value(id));
  if (position > 0) {
    // Read on after the last record handled, the requests written meanwhile included.
    kv::server_field(kv::srv::kLastMessage) = kv::Value(position);
    kv::server_field(kv::srv::kFirstPoll) = kv::Value(false);
    last_read_ = position;
    log("reading the message table on from record " + std::to_string(position + 1));
  }
}

// Between turns: the data blocks that came are kept as their senders' texts, and what this
// turn changed goes to the journal with how far the table was read, in one write.
void TcpipServer::on_turn() {
  // The first message check skips what the table held before it: requests written before
  // this line are not seen.
  if (!ready_) log("ready");
  ready_ = true;
  // A turn without a new refusal read the table again.
  if (refused_ > 0 && refused_ == refused_last_turn_) {
    log("the shared tables are free again, after " + std::to_string(refused_) + " abandoned " +
        (refused_ == 1 ? "try" : "tries"));
    refused_ = 0;
  }
  refused_last_turn_ = refused_;
  // Data no request follows leaves the input channel at once, for the relay's bound.
  if (!block_senders_.empty()) take_blocks(sender());
  if (stop_) kv::KV_SHUTDOWN();
  if (relay_) relay_->begin_burst();
  if (!stop_) take_records();
  // A turn that read a record may have more behind it; one that read none waits. The journal
  // takes what each turn did at its end, as it always did; but while the table offers records, a
  // few turns each read one before the network is asked again, once for them all: asking costs
  // about what reading a record does.
  const int64_t read = kv::server_field(kv::srv::kLastMessage).int_or(0);
  const bool moved = read != last_read_;
  last_read_ = read;
  if (journal_) {
    if (moved) journal_->append({"P", std::to_string(read)});
    journal_->commit();
  }
  // What the pass asked to send leaves now, kept in the journal first.
  if (relay_) relay_->end_burst();
  const int64_t now = kv::platform::monotonic_ms();
  if (moved && ++turns_unasked_ < kTurnsPerPoll && now - last_asked_ms_ < kPollEveryMs) return;
  turns_unasked_ = 0;
  last_asked_ms_ = now;
  // With nothing read, the turn waits for the network or a change of the table; a change
  // already pending means a record may be there now.
  const int64_t now_us = kv::platform::steady_us();
  // The change the last turn saw is read by now: it brought something, or nothing. The first
  // one after a busy turn counts for nothing: it is mostly this gateway's own writes.
  if (moved || wrote_)
    idle_changes_ = -1;
  else if (saw_change_)
    ++idle_changes_;
  saw_change_ = wrote_ = false;
  int wait = 0;
  if (now_us < rest_until_us_) {
    wait = kRestMs;
  } else if (!moved) {
    if (idle_changes_ >= kIdleChangesBeforeRest && watch_->wait_handle() >= 0) {
      idle_changes_ = 0;
      rest_until_us_ = now_us + kRestMs * 1000;
      wait = kRestMs;
    } else if (watch_->changed()) {
      saw_change_ = true;
    } else {
      wait = watch_->wait_handle() >= 0 ? kIdleWaitMs : 1;
    }
  }
  if (between_turns_) between_turns_(wait);
}

// The records after the last one read, in one open of the message table: those the message
// check would leave alone are passed over; a data block or a request from a program connected
// here is deleted as the check's handlers delete it and then handed to the relay, as the
// vetos would hand it. The first record of any other kind (a connect request, a disconnect, a
// value that is no request) stops the pass, and the check reads it next, as ever. False when
// no record was read.
bool TcpipServer::take_records() {
  using kv::server_field;
  namespace srv = kv::srv;
  if (!relay_ || server_field(srv::kFirstPoll).logical_or(false)) return false;
  const bool opens = !kv::sysmem(kv::sm::kSharedOpen).logical_or(false);
  kv::KV_OVFILE(kv::Value(kv::shared::kMessageFile));
  kv::DbfTable* t = kv::shared_table();
  if (!t) return false;
  struct Taken {
    std::string from, text;
    int64_t id;
    const char* request;  // null for a data block
  };
  std::vector<Taken> taken;
  const int64_t first = server_field(srv::kLastMessage).int_or(0);
  int64_t last = first;
  kv::TableResult<int64_t> counted =
      opens ? kv::TableResult<int64_t>(t->known_count()) : t->try_count();
  size_t field[kv::shared::kMessageFields.size()] = {};
  bool fields = true;
  for (size_t i = 0; i < kv::shared::kMessageFields.size(); ++i)
    fields = fields && (field[i] = t->field_number(kv::shared::kMessageFields[i].name)) != 0;
  // A table made anew (its count below the position), or one that is not a message table, is
  // the check's to handle.
  const int64_t end =
      counted && fields && *counted >= first ? std::min(*counted, first + kRecordsPerPass) : first;
  const std::string name = server_field(srv::kName).text_or_empty();
  for (int64_t n = first + 1; n <= end; ++n) {
    if (!t->try_go(n)) break;
    std::string f[4];  // OP_CODE, KV_R1, KV_R2, KV_R3
    bool read = true;
    for (size_t i = 0; i < 4 && read; ++i) {
      kv::TableResult<std::string> r = t->try_field(field[i]);
      if ((read = bool(r))) f[i] = std::move(*r);
    }
    kv::TableResult<std::string> r4 =
        read ? t->try_field(field[4]) : kv::TableResult<std::string>("");
    if (!read || !r4) break;  // the check meets the error again and raises it
    const char op = f[0].empty() ? ' ' : f[0][0];
    const int64_t id = kv::message_id(*r4);
    if (op == kv::shared::kConnect[0]) {
      if (kv::addressed_to(*r4, name)) break;
    } else if (op == kv::shared::kValue[0] || op == kv::shared::kData[0] ||
               op == kv::shared::kDisconnect[0]) {
      if (kv::addressed_to(f[2], name) && kv::KV_VSL2ICA(kv::Value(id)).logical_or(false)) {
        if (op == kv::shared::kDisconnect[0]) break;
        Taken k{kv::trim(f[1]), kv::trim(f[3]), id, nullptr};
        if (op == kv::shared::kValue[0]) {
          for (const char* req : kRequests)
            if (kv::exact_match(k.text, req)) k.request = req;
          if (!k.request) break;
        }
        kv::delete_current_record();
        taken.push_back(std::move(k));
        if (!kv::shared_table()) {  // the delete's failure closed the table
          last = n;
          break;
        }
      }
    }
    last = n;
  }
  server_field(srv::kLastMessage) = kv::Value(last);
  kv::KV_CVFILE();
  for (const Taken& k : taken) {
    kv::message_table::note_sender(kv::Value(k.from), k.id);
    if (k.request)
      relay_->request(k.from, k.request);
    else
      relay_->data(k.from, k.text);
  }
  return last != first;
}

int TcpipServer::wait_handle() const {
  // While the watch rests its notice stays untaken, and would end every wait at once.
  if (kv::platform::steady_us() < rest_until_us_) return -1;
  return static_cast<int>(watch_->wait_handle());
}

void TcpipServer::run(std::function<void(int wait_ms)> between_turns) {
  between_turns_ = std::move(between_turns);
  kv::KV_FIREON();
}

void TcpipServer::on_receive() {
  if (kv::KV_RTCON().logical_or(false)) {
    kv::KV_ACCCON();
    const std::string from = kv::trim(kv::KV_GSSNAME().text_or_empty());
    log("accepted " + from);
    ids_[from] = kv::server_field(kv::srv::kConnectionId).int_or(0);
    if (journal_) journal_->append({"C", from, std::to_string(ids_[from])});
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
bool TcpipServer::write(const std::string& server, Send send) {
  // After a restart the program's connection is known from the journal, not yet from a
  // message of its own.
  if (auto id = ids_.find(server); id != ids_.end())
    kv::server_field(kv::srv::kConnectionId) = kv::Value(id->second);
  // About a second in all, by the clock: a refused lock waits its patience on each try, but an
  // open that a sharing violation refuses returns at once.
  const int64_t give_up = kv::platform::monotonic_ms() + 1000;
  for (;;) {
    kv::sysmem(kv::sm::kTargets) = kv::Value::list_of({kv::Value(server)});
    const uint64_t before = kv::message_table::unwritten_requests();
    send();
    if (kv::message_table::unwritten_requests() == before) {
      wrote_ = true;
      return true;
    }
    if (kv::platform::monotonic_ms() >= give_up) {
      log("could not write a delivery to " + server + ": the message table stayed locked");
      return false;
    }
    kv::platform::sleep_ms(1);
  }
}

namespace {

uint32_t le(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The message table read as bytes, apart from the framework's own handle and locks.
struct RawTable {
  explicit RawTable(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    unsigned char h[kv::dbf::kHeaderSize];
    if (fd < 0 || ::pread(fd, h, sizeof h, 0) != ssize_t(sizeof h)) return;
    count = le(h + kv::dbf::kOffRecordCount, 4);
    header = le(h + kv::dbf::kOffHeaderLength, 2);
    record = le(h + kv::dbf::kOffRecordLength, 2);
  }
  ~RawTable() {
    if (fd >= 0) ::close(fd);
  }
  // Offset and width in a record of the field `name`; false when there is none.
  bool field(const char* name, size_t* offset, size_t* width) const {
    size_t off = 1;
    for (size_t at = kv::dbf::kHeaderSize; at + kv::dbf::kFieldSize <= header;
         at += kv::dbf::kFieldSize) {
      unsigned char d[kv::dbf::kFieldSize];
      if (::pread(fd, d, sizeof d, static_cast<off_t>(at)) != ssize_t(sizeof d) ||
          d[0] == kv::dbf::kHeaderEnd)
        return false;
      const size_t w = d[kv::dbf::kOffFieldWidth];
      if (std::strncmp(reinterpret_cast<const char*>(d), name, kv::dbf::kFieldNameSize) == 0) {
        *offset = off;
        *width = w;
        return true;
      }
      off += w;
    }
    return false;
  }
  int fd = -1;
  int64_t count = 0;
  size_t header = 0, record = 0;
};

}  // namespace

int64_t TcpipServer::mark() {
  // Within a batch of deliveries the table is still open from the last one, and the count it
  // knows, of its open or of this gateway's last append, is past every record the gateway wrote
  // before: records beyond it are other programs'. No open of the file is needed then.
  if (kv::sysmem(kv::sm::kSharedOpen).logical_or(false))
    if (kv::DbfTable* open = kv::shared_table(); open && open->path() == table_)
      return open->known_count() + 1;
  RawTable t(table_);
  return t.fd < 0 || t.record == 0 ? 0 : t.count + 1;
}

// Records after `mark` whose sender is TCPIP: only this gateway writes those.
bool TcpipServer::written_since(int64_t mark) {
  RawTable t(table_);
  size_t off = 0, width = 0;
  if (t.fd < 0 || !t.field("KV_R1", &off, &width)) return false;
  std::string f(width, ' ');
  for (int64_t n = mark; n <= t.count; ++n) {
    const off_t at =
        static_cast<off_t>(kv::dbf::record_offset(t.header, t.record, n)) + static_cast<off_t>(off);
    if (::pread(t.fd, f.data(), width, at) != ssize_t(width)) return false;
    if (kv::trim(f) == "TCPIP") return true;
  }
  return false;
}

bool TcpipServer::deliver_data(const std::string& server, const std::string& text) {
  return write(server, [&] { kv::KV_CSD(kv::Value(text)); });
}

bool TcpipServer::deliver_value(const std::string& server, const std::string& value) {
  return write(server, [&] { kv::KV_CSV(kv::Value(value)); });
}

}  // namespace kvgw
