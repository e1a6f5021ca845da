// kvpeer: one named server at level 2 on a shared directory, driven from standard input. It is
// the example to copy for a server that talks to servers of other processes: it accepts
// connections in its receive veto, keeps what arrives in its input channel, and answers the
// value PING with the value PONG.
//   kvpeer --dir DIR --name NAME [--type TYPE] [--eigen TEXT] [--answer accept|refuse|ask]
// Commands, one a line; each ends with "ok" and the command's name once done, or with "failed"
// and its name after a line that says why (a request not written, nothing connected):
//   connect NAME...       connect to these servers (one connection with them as targets); a
//                         name no server registered in KV1.DBF is said. Later "accepted by
//                         B" tells that B accepted, or "B has not accepted ..." that it
//                         refused or does not answer
//   value TEXT            send a value: the target fires its veto of that name
//   data TEXT             send data: the target stores the text in its input channel
//   repeat N value|data TEXT
//                         send N of them (data gets " 1" to " N" appended)
//   disconnect            end the connection
//   accept | refuse       answer the connect request being held (--answer ask)
//   inbox                 list the data that arrived in the input channel, then clear it
//   status                what this server has seen and sent
//   help                  list the commands
//   quit                  end the firing loop
// A lock another program holds is waited for a moment by the framework; one it keeps longer
// leaves the request unwritten, and that is said: "value not written for B: the message table
// was locked".
// With --level3 the server switches the level-3 layer on and reaches other machines through
// the gateway TCPIP on the same directory (kvgateway); VETOPATH.TXT in the working directory
// must name that directory:
//   sap NAME ADDRESS PORT  the server NAME is reached at that socket address and port
//   bind                  listen at this server's own service access point
//   feedback on|off, multisend on|off
//                         the switches the next bind passes to the gateway
// What arrives is printed as it arrives: "connect from A", "value from A: PING",
// "data from A: TEXT". A control character in a name, value or data is shown escaped ("\n"),
// so that every line printed stands for one event.
// A missing or unreadable shared directory or table ends kvpeer with the system's error (exit 1).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "comm/message_table.h"
#include "kv.h"
#include "platform/clock.h"
#include "platform/file_watch.h"
#include "platform/input_lines.h"
#include "runtime/message_check.h"
#include "runtime/shared_files.h"
#include "runtime/shared_tables.h"

#ifndef KVPEER_VERSION
#define KVPEER_VERSION "unknown"
#endif

namespace {

using kv::Value;

struct Peer {
  std::string answer = "accept";
  uint64_t values = 0;  // values handled by the receive veto
  uint64_t data = 0;    // data blocks handled by the receive veto
  int links = 0;        // connections defined so far
  int turns = 0;
  int64_t last_seen = -1;
  size_t vars_seen = 0;  // data blocks already printed
  bool holding = false;  // a connect request waits for accept or refuse
  bool quit = false;
  // This server ended its connection; its ids stay known (they always do on the sending side),
  // but nothing is connected until it connects or accepts again.
  bool disconnected = false;
  // Connect requests written whose answer is still to be seen in their KV_R5.
  struct Awaited {
    int64_t id;
    std::string target;
    int64_t told_ms;  // when "has not accepted" is due; 0 before the first look, -1 once said
  };
  std::vector<Awaited> awaited;
  int64_t next_look_ms = 0;
  // The message table, watched so that a turn with nothing to do waits for a message or a
  // command instead of a fixed time.
  std::unique_ptr<kv::platform::FileWatch> messages;
};

Peer& peer() {
  static Peer p;
  return p;
}

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string trimmed(const Value& v) { return kv::trim(v.text_or_empty()); }

// Text from the table or the network as part of one line of output.
std::string shown(std::string_view text) { return kv::escape_control_chars(text); }

// The sender of the message being handled: the receive veto's answer goes back to it.
std::string sender() {
  const Value& t = kv::sysmem(kv::sm::kTargets);
  return t.is_list() && t.size() > 0 ? shown(trimmed(t[1])) : std::string();
}

void modes(int flag, int flag2, int flag3) {
  kv::process().publics.set("KV_FLAG", Value(flag));
  kv::process().publics.set("KV_FLAG2", Value(flag2));
  kv::process().publics.set("KV_FLAG3", Value(flag3));
}

// The receive veto: every request fires it first.
Value on_request(kv::Args) {
  Peer& p = peer();
  if (kv::KV_RTCON().logical_or(false)) {
    say("connect from " + shown(trimmed(kv::KV_GSSNAME())));
    if (p.answer == "accept") {
      kv::KV_ACCCON();
      p.disconnected = false;
    }
    if (p.answer == "refuse") kv::KV_REFCON();
    if (p.answer == "ask") {
      p.holding = true;
      say("answer with accept or refuse");
    }
  } else if (kv::KV_RTSV().logical_or(false)) {
    ++p.values;
    say("value from " + sender() + ": " + shown(kv::KV_RVNAME().text_or_empty()));
  } else if (kv::KV_RTSD().logical_or(false)) {
    ++p.data;  // the block is stored after this veto returns; the idle entry prints it
  }
  return Value();
}

// The veto PING answers the sender with the value PONG.
Value on_ping(kv::Args) {
  kv::KV_CSV(Value("PONG"));
  return Value();
}
Value on_nothing(kv::Args) { return Value(); }

// Prints the data blocks stored since the last look, newest last.
void print_new_blocks() {
  const kv::List& vars = kv::var_table();
  Peer& p = peer();
  for (; p.vars_seen < vars.size(); ++p.vars_seen) {
    const Value& r = vars[p.vars_seen];
    if (kv::field_of(r, kv::electron::kServer).int_or(0) == kv::active_server() &&
        kv::field_of(r, kv::electron::kType).int_or(0) == kv::electron::kDataBlock)
      say("data from " + sender() + ": " +
          shown(kv::field_of(r, kv::electron::kValue).text_or_empty()));
  }
}

// The targets the last request could not be written for, as "B, C".
std::string refused_names() {
  std::string names;
  for (const Value& t : kv::message_table::refused_targets())
    (names += names.empty() ? "" : ", ") += shown(kv::trim(t.text_or_empty()));
  return names;
}

// Tells that a request was not written (the framework has waited its moment for the lock
// already); false when it was not.
bool written(const std::string& what) {
  if (kv::message_table::refused_targets().empty()) return true;
  say(what + " not written for " + refused_names() + ": the message table was locked");
  return false;
}

// Whether a server has registered in KV1.DBF that takes the requests for `target`: a server
// takes those for every name that begins with its own.
bool registered(const std::string& target) {
  kv::KV_OVFILE(Value(kv::shared::kServerFile));
  kv::DbfTable* t = kv::shared_table();
  const size_t field = t ? t->field_number(kv::shared::kServerName.name) : 0;
  bool found = false;
  for (int64_t n = 1; field != 0 && !found && kv::shared_table() && n <= t->count(); ++n) {
    t->go(n);
    if (!kv::shared_table()) break;
    const std::string name = kv::trim(t->field(field));
    found = !name.empty() && kv::addressed_to(target, name);
  }
  kv::KV_CVFILE();
  return found;
}

// Whether a value or data sent now reaches a server that takes it: a level-3 link, or a target
// whose connection this server made or accepted and has not ended.
bool connected() {
  if (kv::sysmem(kv::sm::kL3Link).logical_or(false)) return true;
  const Value& targets = kv::sysmem(kv::sm::kTargets);
  if (!targets.is_list() || targets.size() == 0 || peer().disconnected) return false;
  return kv::KV_VSL2ICA(kv::server_field(kv::srv::kConnectionId)).logical_or(false);
}

bool connect(const std::vector<std::string>& targets) {
  Peer& p = peer();
  if (targets.empty()) {
    say("usage: connect NAME...");
    return false;
  }
  // A name no server registered is said: a server started at level 2 registers, and one that
  // starts later never reads this request. The request is written all the same, since a server
  // made before its program set level 2 (the gateway's TCPIP) runs without registering. A
  // target reached through the level-3 layer registers on its own machine.
  const bool level3 = kv::sysmem(kv::sm::kL3On).logical_or(false);
  bool all = true;
  for (const std::string& t : targets) {
    if ((level3 && kv::find_access_point(t)) || registered(t)) continue;
    say("no server " + shown(t) + " is registered in " +
        shown(kv::shared_path(kv::sysmem(kv::sm::kSharedDir).text_or_empty(),
                              kv::shared::kServerFile)) +
        ": only one running already reads the request");
  }
  std::string link = "L" + std::to_string(++p.links);
  modes(4, 3, 4);
  kv::KV_NEWCONNECTION(Value(link));
  kv::KV_NEWATOM(Value("PEER"));
  kv::KV_NEWSHELL(Value("OUT"));
  kv::KV_NEWSUBSHELL(Value("LINK"));
  kv::KV_CONSET(Value(link), Value(8));
  for (const std::string& t : targets) kv::KV_CONSERVER(Value(t));
  modes(0, 0, 0);
  kv::KV_SCC(Value("PEER"), Value("OUT"), Value("LINK"), Value(link));
  const Value& ids = kv::server_field(kv::srv::kConnectionIds);
  const size_t before = ids.is_list() ? ids.size() : 0;
  // Through the level-3 layer (linked already, or a target with an access point) the requests
  // go to the gateway, which answers for the other machine.
  bool through_gateway = level3 && kv::sysmem(kv::sm::kL3Link).logical_or(false);
  for (const std::string& t : targets)
    through_gateway = through_gateway || (level3 && kv::find_access_point(t));
  kv::KV_CCONNECT();
  // Written again, a connect request would be a second request with an id of its own.
  if (!written("connect request")) all = false;
  // The ids added are those of the requests written, in the order of the targets written.
  const Value& after = kv::server_field(kv::srv::kConnectionIds);
  std::vector<std::string> got;
  for (const std::string& t : targets) {
    bool refused = false;
    for (const Value& r : kv::message_table::refused_targets())
      refused = refused || kv::trim(r.text_or_empty()) == t;
    if (!refused) got.push_back(t);
  }
  if (!through_gateway && after.is_list() && after.size() - before == got.size()) {
    for (size_t i = 0; i < got.size(); ++i)
      p.awaited.push_back({after[before + i + 1].int_or(0), got[i], 0});
  }
  if (!got.empty()) p.disconnected = false;
  return all;
}

// Says which connect requests were answered: "accepted by B" once KV_R5 of B's request reads
// TRUE; "B has not accepted ..." when it does not after a while (a refusal leaves it FALSE, as
// no answer does). The answers are looked for now and then, and less often once that was said.
void watch_answers() {
  constexpr int64_t kLookMs = 20, kLookLaterMs = 250, kPatienceMs = 3000;
  Peer& p = peer();
  if (p.awaited.empty()) return;
  const int64_t now = kv::platform::monotonic_ms();
  if (now < p.next_look_ms) return;
  kv::KV_OVFILE(Value(kv::shared::kMessageFile));
  kv::DbfTable* t = kv::shared_table();
  const size_t field = t ? t->field_number(kv::shared::kR5.name) : 0;
  bool told_all = true;
  for (auto it = p.awaited.begin(); it != p.awaited.end();) {
    bool accepted = false;
    if (field != 0 && kv::shared_table()) {
      t->go(it->id);
      accepted = kv::shared_table() && !t->eof() && kv::trim(t->field(field)) == kv::shared::kTrue;
    }
    if (accepted) {
      say("accepted by " + shown(it->target));
      it = p.awaited.erase(it);
      continue;
    }
    if (it->told_ms == 0) it->told_ms = now + kPatienceMs;
    if (it->told_ms > 0 && now >= it->told_ms) {
      say(shown(it->target) +
          " has not accepted the connection: it refused, or it does not answer; it ignores "
          "what is sent until it accepts");
      it->told_ms = -1;
    }
    told_all = told_all && it->told_ms < 0;
    ++it;
  }
  kv::KV_CVFILE();
  p.next_look_ms = now + (told_all ? kLookLaterMs : kLookMs);
}

// Sends one value or data text to the targets; false, having said why, when it was not
// written for every one of them.
bool send(bool value, const std::string& text) {
  if (!connected()) {
    say(std::string(value ? "value" : "data") + " not sent: nothing is connected (connect first)");
    return false;
  }
  if (value)
    kv::KV_CSV(Value(text));
  else
    kv::KV_CSD(Value(text));
  return written(value ? "value" : "data");
}

void inbox() {
  print_new_blocks();
  if (!kv::KV_OPCH(Value("INPUT")).logical_or(false)) return say("no input channel");
  kv::KV_GTFE();
  int64_t n = kv::KV_AEC().int_or(0);
  say("inbox: " + std::to_string(n));
  for (int64_t i = 0; i < n; ++i) {
    say("  " + shown(kv::KV_EVALUE().text_or_empty()));
    kv::KV_GTNE();
  }
  kv::KV_CLEARCH();
  kv::KV_CLOSECH();
  peer().vars_seen = kv::var_table().size();  // clearing moved the later records down
}

void status() {
  std::string ids;
  const Value& list = kv::server_field(kv::srv::kConnectionIds);
  for (size_t i = 1; list.is_list() && i <= list.size(); ++i)
    ids += (i > 1 ? "," : "") + std::to_string(list[i].int_or(0));
  Peer& p = peer();
  say("status seen=" + std::to_string(kv::server_field(kv::srv::kLastMessage).int_or(0)) + " ids=" +
      ids + " current=" + std::to_string(kv::server_field(kv::srv::kConnectionId).int_or(0)) +
      " values=" + std::to_string(p.values) + " data=" + std::to_string(p.data));
}

void help() {
  for (const char* line : {
           "commands:",
           "  connect NAME...          connect to these servers",
           "  value TEXT               send a value (the target fires its veto of that name)",
           "  data TEXT                send data (stored in the target's input channel)",
           "  repeat N value|data TEXT send N of them",
           "  disconnect               end the connection",
           "  accept | refuse          answer the connect request being held (--answer ask)",
           "  inbox                    list the data that arrived, then clear it",
           "  status                   what this server has seen and sent",
           "  sap NAME ADDRESS PORT    where NAME is reached (--level3)",
           "  bind                     listen at this server's own access point (--level3)",
           "  feedback on|off          acknowledgments on the next bind (--level3)",
           "  multisend on|off         sends to every peer after the next bind (--level3)",
           "  help                     this list",
           "  quit                     end",
       })
    say(line);
}

// Each command runs with its own word and the rest of its line; false when it did not do what
// it says (the reason is printed).
bool run_connect(const std::string&, const std::string& rest) {
  std::vector<std::string> targets;
  std::istringstream names(rest);
  for (std::string t; names >> t;) targets.push_back(t);
  return connect(targets);
}

bool run_send(const std::string& cmd, const std::string& rest) {
  return send(cmd == "value", rest);
}

bool run_repeat(const std::string&, const std::string& rest) {
  std::istringstream r(rest);
  long long n = 0;
  std::string kind, text;
  r >> n >> kind;
  std::getline(r >> std::ws, text);
  if (n < 0 || (kind != "value" && kind != "data")) {
    say("usage: repeat N value|data TEXT");
    return false;
  }
  for (long long i = 1; i <= n; ++i)
    if (!send(kind == "value", kind == "value" ? text : text + " " + std::to_string(i))) {
      say("repeat stopped after " + std::to_string(i - 1) + " of " + std::to_string(n));
      return false;
    }
  return true;
}

bool run_disconnect(const std::string&, const std::string&) {
  if (!connected()) {
    say("disconnect not sent: nothing is connected");
    return false;
  }
  kv::KV_CDISCONNECT();
  if (!written("disconnect")) return false;
  Peer& p = peer();
  p.disconnected = true;
  p.awaited.clear();
  return true;
}

bool run_answer(const std::string& cmd, const std::string&) {
  Peer& p = peer();
  if (!p.holding) {
    say("no connect request is waiting");
    return false;
  }
  p.holding = false;
  if (cmd == "accept") {
    kv::KV_ACCCON();
    p.disconnected = false;
  } else {
    kv::KV_REFCON();
  }
  return true;
}

bool run_inbox(const std::string&, const std::string&) {
  inbox();
  return true;
}

bool run_status(const std::string&, const std::string&) {
  status();
  return true;
}

bool run_help(const std::string&, const std::string&) {
  help();
  return true;
}

bool run_sap(const std::string&, const std::string& rest) {
  std::istringstream r(rest);
  std::string server, address, port;
  r >> server >> address >> port;
  if (port.empty()) {
    say("usage: sap NAME ADDRESS PORT");
    return false;
  }
  kv::KV_DSAP(Value(server), Value(address), Value(port));
  return true;
}

bool run_bind(const std::string&, const std::string&) {
  kv::KV_STARTBIND();
  return true;
}

bool run_switch(const std::string& cmd, const std::string& rest) {
  std::string attribute = cmd == "feedback" ? "VSL3.FEEDBACK" : "VSL3.MULTISEND";
  kv::KV_OOP1(Value(attribute), Value(kv::switch_on(rest)));
  return true;
}

bool run_quit(const std::string&, const std::string&) {
  peer().quit = true;
  kv::KV_SHUTDOWN();
  return true;
}

struct Command {
  std::string_view name;
  bool (*run)(const std::string& cmd, const std::string& rest);
};

constexpr Command kCommands[] = {
    {"connect", run_connect},
    {"value", run_send},
    {"data", run_send},
    {"repeat", run_repeat},
    {"disconnect", run_disconnect},
    {"accept", run_answer},
    {"refuse", run_answer},
    {"inbox", run_inbox},
    {"status", run_status},
    {"help", run_help},
    {"sap", run_sap},
    {"bind", run_bind},
    {"feedback", run_switch},
    {"multisend", run_switch},
    {"quit", run_quit},
};

void run_command(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd.empty()) return;
  std::string rest;
  std::getline(in >> std::ws, rest);
  const Command* c = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const Command& k) { return k.name == cmd; });
  if (c == std::end(kCommands)) {
    say("unknown command: " + shown(cmd) + " (help lists the commands)");
    return say("failed " + shown(cmd));
  }
  say((c->run(cmd, rest) ? "ok " : "failed ") + cmd);
}

// The idle entry, between turns of the firing loop: new data, then the commands typed.
Value on_idle(kv::Args) {
  Peer& p = peer();
  print_new_blocks();
  watch_answers();
  if (++p.turns == 2) say(trimmed(kv::server_field(kv::srv::kName)) + " ready");
  // Wait for a command or a change of the message table only when the last message check found
  // nothing new; the limit only bounds a change the system failed to tell.
  constexpr int64_t kIdleWaitMs = 50;
  int64_t seen = kv::server_field(kv::srv::kLastMessage).int_or(0);
  int64_t wait = seen == p.last_seen ? kIdleWaitMs : 0;
  p.last_seen = seen;
  std::string line;
  for (int taken = 0; !p.quit && taken < 64; ++taken) {
    kv::platform::InputState s = taken == 0 && wait > 0
                                     ? kv::platform::next_input_line(line, wait, *p.messages)
                                     : kv::platform::next_input_line(line, 0);
    if (s == kv::platform::InputState::kNothing) break;
    if (s == kv::platform::InputState::kClosed) {
      p.quit = true;
      kv::KV_SHUTDOWN();
      break;
    }
    run_command(line);
  }
  return Value();
}

void define_server(const std::string& dir, const std::string& name, const std::string& type,
                   const std::string& eigen, bool level3) {
  kv::KV_ON();
  kv::KV_SVSL(Value("2"));
  kv::KV_SVSP(Value(dir));
  kv::KV_NEWSERVER(Value(name), Value(type), Value(eigen));
  peer().messages =
      std::make_unique<kv::platform::FileWatch>(kv::shared_path(dir, kv::shared::kMessageFile));
  if (level3) {
    // The layer's start-up sets level 2 and the directory from VETOPATH.TXT.
    kv::KV_SVSL(Value("3"));
  }
  auto& procs = kv::process().procedures;
  procs.add("PEER_REQUEST", on_request);
  procs.add("PEER_PING", on_ping);
  procs.add("PEER_NOTHING", on_nothing);
  procs.add("PEER_IDLE", on_idle);

  // One circuit, switched off: the firing loop turns, checking messages and running the idle
  // entry, and fires nothing else.
  modes(4, 3, 2);
  kv::KV_NEWCIRCUIT(Value("PEER"));

  // The vetos: the receive veto, PING, and PONG (which only the receive veto reports).
  modes(4, 3, 3);
  const struct {
    const char* veto;
    const char* code;
  } vetos[] = {{"REQUEST", "PEER_REQUEST()"}, {"PING", "PEER_PING()"}, {"PONG", "PEER_NOTHING()"}};
  for (const auto& v : vetos) {
    kv::KV_NEWVETO(Value(v.veto));
    kv::KV_NEWCIRCUIT(Value("PEER"));
    kv::KV_NEWBRANCH(Value("VETOS"));
    kv::KV_NRESIS(Value(v.veto));
    kv::KV_NEWR(Value(v.code), Value(std::string("Circuits\\PEER\\VETOS\\") + v.veto));
  }
  kv::KV_RECVETO(Value("REQUEST"));

  // The input channel over the subshell PEER\INBOX\DATA.
  modes(1, 1, 1);
  kv::KV_NEWATOM(Value("PEER"));
  kv::KV_NEWSHELL(Value("INBOX"));
  kv::KV_NEWSUBSHELL(Value("DATA"));
  modes(4, 3, 3);
  kv::KV_NEWCHANNEL(Value("INPUT"));
  kv::KV_NEWATOM(Value("PEER"));
  kv::KV_NEWSHELL(Value("INBOX"));
  kv::KV_NEWSUBSHELL(Value("DATA"));
  kv::KV_SICH(Value("INPUT"));
  modes(0, 0, 0);

  kv::KV_NEWR(Value("PEER_IDLE()"), Value("PEER_IDLE"));
  kv::KV_ADDRES(Value("PEER_IDLE"));
}

}  // namespace

int main(int argc, char** argv) {
  kv::open_framework();
  CLI::App app{"One server at level 2 on a shared directory, driven from standard input"};
  app.set_version_flag("--version", std::string("kvpeer ") + KVPEER_VERSION);
  std::string dir, name, type = "PEER", eigen = "0";
  app.add_option("--dir", dir, "the shared directory (made with kvtables init)")->required();
  app.add_option("--name", name, "the server's name")->required();
  app.add_option("--type", type, "the server's type");
  app.add_option("--eigen", eigen, "the server's eigenvalue");
  bool level3 = false;
  app.add_flag("--level3", level3, "switch the level-3 layer on (servers on other machines)");
  app.add_option("--answer", peer().answer, "how connect requests are answered")
      ->check(CLI::IsMember({"accept", "refuse", "ask"}));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  // The error path reports and ends the process (exit 1); only a shared open refused by a
  // sharing violation and a refused append lock are abandoned quietly, as the framework
  // expects. A missing directory or table, or one that cannot be read, is no lock: it is said.
  kv::set_error_handler([](const kv::ErrorRecord& e) -> Value {
    const bool shared_open_refused =
        e.gencode == kv::kGenOpen && e.oscode == kv::kOsSharingViolation && e.candefault;
    if (shared_open_refused || (e.gencode == kv::kGenAppendLock && e.candefault))
      return Value(false);
    std::fprintf(stderr, "kvpeer: %s\n", kv::describe_with_system_text(e).c_str());
    std::exit(1);
  });
  // The level-3 layer's start-up resistance reads the directory from VETOPATH.TXT again when
  // the firing loop starts; another directory there would leave the server talking to none.
  if (level3 && kv::read_vetopath() != dir) {
    std::fprintf(stderr,
                 "kvpeer: --level3 reads the shared directory from VETOPATH.TXT here: "
                 "write %s there\n",
                 dir.c_str());
    return 2;
  }
  define_server(dir, name, type, eigen, level3);
  kv::KV_FIREON();
  return 0;
}
