// kvgateway: the socket gateway between machines. It relays the requests of the programs on
// this machine (CONNECT, BIND, SENDDATA, SENDVETO, CLOSE and the switches, see
// tools/gateway/relay.h) to other gateways over ZeroMQ, and delivers what arrives to them.
//
// Local side, one of:
//   server TCPIP at level 2 on the shared directory given by --dir or "VETOPATH.TXT";
//   --stdio: lines on standard input and output, one request or delivery a line:
//     DATA <server> <text>     a text (to the gateway: kept for the server's next request)
//     VALUE <server> <value>   a request to the gateway, or a value delivered from the network
// Log lines go to standard error. SIGTERM and SIGINT end it with a log line and status 0.
#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "comm/level3.h"
#include "comm/message_table.h"
#include "kv.h"
#include "runtime/shared_files.h"
#include "runtime/shared_tables.h"
#include "tools/gateway/keys.h"
#include "tools/gateway/network.h"
#include "tools/gateway/relay.h"
#include "tools/gateway/tcpip_server.h"

namespace {

struct Options {
  std::string dir;
  std::string journal;  // empty: beside the tables with --dir, none with --stdio
  kvgw::DeliveryOptions delivery;
};

// Set by SIGTERM and SIGINT: the loops end at their next turn.
volatile std::sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int sig) { g_stop_signal = sig; }

// Without SA_RESTART, so that a wait ends at once and the loop sees the flag.
void catch_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

void log_line(const std::string& line) {
  std::fprintf(stderr, "kvgateway: %s\n", line.c_str());
  std::fflush(stderr);
}

class StdoutPrograms : public kvgw::LocalSide {
 public:
  bool deliver_data(const std::string& server, const std::string& text) override {
    emit("DATA", server, text);
    return true;
  }
  bool deliver_value(const std::string& server, const std::string& value) override {
    emit("VALUE", server, value);
    return true;
  }

 private:
  static void emit(const char* kind, const std::string& server, const std::string& text) {
    // A line end inside a text would split the line; it travels as a blank here.
    std::string t = text;
    for (char& c : t)
      if (c == '\n' || c == '\r') c = ' ';
    std::printf("%s %s %s\n", kind, server.c_str(), t.c_str());
    std::fflush(stdout);
  }
};

// One input line to the relay; false for a line that is neither form.
bool take_line(const std::string& line, kvgw::Relay& relay) {
  size_t a = line.find(' ');
  if (a == std::string::npos) return false;
  size_t b = line.find(' ', a + 1);
  std::string kind = line.substr(0, a);
  std::string server = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  std::string text = b == std::string::npos ? std::string() : line.substr(b + 1);
  if (server.empty()) return false;
  if (kind == "DATA") {
    relay.data(server, text);
  } else if (kind == "VALUE") {
    relay.request(server, text);
  } else {
    return false;
  }
  return true;
}

void log_stop() {
  log_line(std::string("ended by ") + (g_stop_signal == SIGINT ? "SIGINT" : "SIGTERM") +
           "; what was queued may still leave for the linger time");
}

// What the gateway keeps across a restart: its journal, read and then rewritten to the live state.
struct Kept {
  kvgw::Journal journal;
  std::vector<kvgw::Record> records;
  bool open(const std::string& path) {
    journal.on_error = log_line;
    std::string err;
    if (!journal.open(path, &records, &err)) {
      log_line(err);
      return false;
    }
    if (!path.empty())
      log_line("journal " + path + ": " + std::to_string(records.size()) + " records");
    if (journal.unreadable() != 0)
      log_line("journal " + path + ": " + std::to_string(journal.unreadable()) +
               " damaged lines are not records and were left out; " +
               (journal.unread_copy().empty() ? "they could not be kept"
                                              : "they are kept in " + journal.unread_copy()));
    return true;
  }
};

int run_server(kvgw::NetworkOptions opt, const Options& o) {
  Kept kept;
  if (!kept.open(o.journal.empty() ? o.dir + "/kvgateway.journal" : o.journal)) return 1;
  opt.log = log_line;
  kvgw::Network net(std::move(opt));
  kvgw::TcpipServer server(o.dir, log_line, &kept.journal);
  kvgw::Relay relay(net, server, log_line, &kept.journal, o.delivery);
  server.attach(&relay);
  log_line("server TCPIP on " + o.dir);
  server.restore(kept.records);
  relay.restore(kept.records);
  kept.journal.rewrite();
  server.run([&](int wait_ms) {
    {
      // What one poll of the network brings is written to the message table with one open of
      // it; nothing is open while the poll waits, since the first delivery opens it.
      kv::message_table::RequestBatch deliveries;
      net.poll(wait_ms, relay, server.wait_handle());
    }
    relay.tick();
    if (g_stop_signal) server.stop();
  });
  kept.journal.commit();
  log_stop();
  return 0;
}

enum class Input { kInterrupted, kClosed, kOpen };

// Appends what standard input holds now to `pending`.
Input read_input(std::string& pending) {
  char buf[4096];
  ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return Input::kInterrupted;
  if (n <= 0) return Input::kClosed;
  pending.append(buf, static_cast<size_t>(n));
  return Input::kOpen;
}

// Hands each whole line of `pending` to the relay; a last line without its end stays.
void take_lines(std::string& pending, kvgw::Relay& relay) {
  size_t end;
  while ((end = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && !take_line(line, relay)) log_line("ignored input line: " + line);
  }
}

int run_stdio(kvgw::NetworkOptions opt, const Options& o) {
  Kept kept;
  if (!kept.open(o.journal)) return 1;
  opt.log = log_line;
  kvgw::Network net(std::move(opt));
  StdoutPrograms programs;
  kvgw::Relay relay(net, programs, log_line, &kept.journal, o.delivery);
  relay.restore(kept.records);
  kept.journal.rewrite();
  std::string pending;
  bool open = true;
  while (open && !g_stop_signal) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 0) > 0) {
      const Input got = read_input(pending);
      if (got == Input::kInterrupted) continue;
      open = got == Input::kOpen;
      take_lines(pending, relay);
      kept.journal.commit();
    }
    // Standard input is waited on with the network, so a request goes out at once.
    net.poll(open ? 50 : 0, relay, open ? STDIN_FILENO : -1);
    relay.tick();
  }
  // Standard input closed: let what was queued leave, within the linger time.
  kept.journal.commit();
  if (g_stop_signal) log_stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kv::open_framework();
  CLI::App app{"The socket gateway between machines, on ZeroMQ.", "kvgateway"};
  kvgw::NetworkOptions opt;
  std::string secret, peers, keygen;
  Options o;
  std::string& dir = o.dir;
  int give_up_s = 300;
  bool stdio = false, replace = false;
  app.set_version_flag("--version", std::string("kvgateway ") + KVGATEWAY_VERSION);
  auto* stdio_flag =
      app.add_flag("--stdio", stdio, "talk to the programs in lines on standard input and output");
  app.add_option("--dir", dir, "shared directory of server TCPIP (default: from VETOPATH.TXT)")
      ->excludes(stdio_flag);
  app.add_option("--max-size", opt.max_text, "bound on a message's text, in bytes")
      ->check(CLI::Range(1, 1 << 20));
  app.add_option("--heartbeat", opt.heartbeat_ms,
                 "heartbeat interval in ms; a peer silent for three is dropped")
      ->check(CLI::Range(10, 600000));
  app.add_option("--max-connections", opt.max_connections,
                 "connections a listening link holds at once")
      ->check(CLI::Range(1, 100000));
  app.add_option("--journal", o.journal,
                 "file that keeps what is owed across a restart (default: DIR/kvgateway.journal "
                 "with --dir, none with --stdio)");
  app.add_option("--give-up", give_up_s,
                 "seconds after which a message not acknowledged is given up and its program "
                 "told UNDELIVERED")
      ->check(CLI::Range(1, 86400));
  auto* sec = app.add_option("--curve-secret", secret, "file holding this gateway's secret key");
  auto* pee = app.add_option("--curve-peers", peers, "file listing the public keys it trusts");
  sec->needs(pee);
  pee->needs(sec);
  auto* gen =
      app.add_option("--keygen", keygen,
                     "write a new key pair to FILE and FILE.pub, print the public key, and exit");
  gen->excludes(sec);
  app.add_flag("--replace", replace, "with --keygen: write the new key pair over existing files")
      ->needs(gen);
  CLI11_PARSE(app, argc, argv);

  if (!keygen.empty()) {
    std::string err;
    std::optional<std::string> pub = kvgw::write_key_pair(keygen, &err, replace);
    if (!pub) {
      log_line(err);
      return 1;
    }
    std::printf("%s\n", pub->c_str());
    return 0;
  }
  if (!secret.empty()) {
    std::string err;
    opt.curve = kvgw::read_curve_keys(secret, peers, &err);
    if (!opt.curve) {
      log_line(err);
      return 1;
    }
    log_line("CURVE on; public key " + opt.curve->public_key);
  }
  o.delivery.give_up_ms = int64_t{1000} * give_up_s;
  o.delivery.resend_ms = std::max(2000, 4 * opt.heartbeat_ms);
  catch_stop_signals();
  if (stdio) return run_stdio(std::move(opt), o);
  if (dir.empty()) dir = kv::read_vetopath();
  if (dir.empty()) {
    log_line("no shared directory: give --dir, write it to VETOPATH.TXT, or use --stdio");
    return 1;
  }
  // The framework would stop at the first table it cannot open, with only a system code.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    log_line("no directory " + dir + ": make it and its shared tables with `kvtables init " + dir +
             "`");
    return 1;
  }
  for (const char* table : {kv::shared::kServerFile, kv::shared::kMessageFile}) {
    if (!std::filesystem::is_regular_file(kv::shared_path(dir, table), ec)) {
      log_line(std::string("no ") + table + " in " + dir +
               ": make the shared tables with `kvtables init " + dir + "`");
      return 1;
    }
  }
  return run_server(std::move(opt), o);
}
