// Servers in separate processes: kvpeer processes on a directory made with kvtables init,
// exchanging through the message table, with the table read back after each step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/dbf_format.h"
#include "peer_process.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

size_t lines_with(const Lines& lines, const std::string& text) {
  size_t n = 0;
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

class PeerExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvpeer_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir = root_ + "/shared";
    std::string out;
    ASSERT_EQ(run_program(std::string(KVTABLES_PATH) + " init '" + dir + "'", out), 0);
  }
  void TearDown() override { fs::remove_all(root_); }
  Lines table() { return message_records(dir); }
  std::string dir;

 private:
  std::string root_;
};

TEST_F(PeerExchange, TheExchangeStepByStep) {
  PeerProcess a(dir, "A", {"--type", "PUMP", "--eigen", "7"});
  PeerProcess b(dir, "B", {"--answer", "ask"});

  a.command("connect B");
  EXPECT_EQ(table(), Lines{"1  1|A|PUMP|7|B|FALSE"});
  b.expect("connect from A");
  b.command("accept");
  EXPECT_EQ(table(), Lines{"1  1|A|PUMP|7|B|TRUE"});

  a.command("value PONG");
  EXPECT_EQ(b.expect("value from A"), "value from A: PONG");
  b.seen();  // the turn that handled it has ended
  EXPECT_EQ(table(), (Lines{"1  1|A|PUMP|7|B|TRUE", "2* 2|A|B|PONG|         1|FALSE"}));

  a.command("data hello, B");
  EXPECT_EQ(b.expect("data from A"), "data from A: hello, B");
  b.seen();
  EXPECT_EQ(table().back(), "3* 3|A|B|hello, B|         1|FALSE");
  EXPECT_EQ(b.command("inbox"), (Lines{"inbox: 1", "  hello, B"}));

  // B answers over the same connection: its target is A, its id the connect request's. One
  // message at a time: a deletion refused while the writer holds the file lock is not retried.
  b.command("value PONG");
  EXPECT_EQ(a.expect("value from B"), "value from B: PONG");
  a.wait_seen(4);
  b.command("data reply");
  EXPECT_EQ(a.expect("data from B"), "data from B: reply");
  a.wait_seen(5);
  EXPECT_EQ(table(), (Lines{"1  1|A|PUMP|7|B|TRUE", "2* 2|A|B|PONG|         1|FALSE",
                            "3* 3|A|B|hello, B|         1|FALSE", "4* 2|B|A|PONG|         1|FALSE",
                            "5* 3|B|A|reply|         1|FALSE"}));

  a.command("disconnect");
  b.wait_seen(6);
  Lines after = table();
  ASSERT_EQ(after.size(), 6u);
  EXPECT_EQ(after[0], "1* 1|A|PUMP|7|B|TRUE");  // the connect request goes with the connection
  EXPECT_EQ(after[5], "6* 4|A|B||         1|");
  EXPECT_EQ(b.command("status"), Lines{"status seen=6 ids= current=1 values=1 data=1"});

  // After the disconnect nothing is connected: A says so and writes nothing (the framework
  // would write with the old target and id, which B ignores for good).
  EXPECT_EQ(a.attempt("value PONG"),
            (Lines{"value not sent: nothing is connected (connect first)", "failed value"}));
  EXPECT_EQ(b.attempt("value PONG"),
            (Lines{"value not sent: nothing is connected (connect first)", "failed value"}));
  EXPECT_EQ(a.attempt("disconnect"),
            (Lines{"disconnect not sent: nothing is connected", "failed disconnect"}));
  EXPECT_EQ(table().size(), 6u);
  EXPECT_EQ(b.command("status"), Lines{"status seen=6 ids= current=1 values=1 data=1"});
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(b.finish(), 0);
}

// Another process holding the message table's whole-file lock for longer than the framework
// waits keeps kvpeer's requests out: it says so, and says "failed", never "ok".
TEST_F(PeerExchange, RequestsALockKeptOutAreReported) {
  PeerProcess a(dir, "A");
  PeerProcess b(dir, "B");
  const int fd = open((dir + "/KV2.DBF").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = dbf::kLockBase;
  whole.l_len = dbf::kLockSpan;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &whole), 0);

  EXPECT_EQ(
      a.attempt("connect B"),
      (Lines{"Lock Process Failed",
             "connect request not written for B: the message table was locked", "failed connect"}));
  // Nothing was connected, so nothing is sent; the reason says so.
  EXPECT_EQ(a.attempt("value PING"),
            (Lines{"value not sent: nothing is connected (connect first)", "failed value"}));
  whole.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &whole), 0);
  close(fd);

  a.command("connect B");
  b.expect("connect from A");
  a.command("value PING");
  EXPECT_EQ(b.expect("value from A"), "value from A: PING");

  // Connected, data the lock keeps out is not written, and that is said.
  EXPECT_EQ(a.expect("value from B"), "value from B: PONG");
  b.wait_seen(3);
  const int again = open((dir + "/KV2.DBF").c_str(), O_RDWR);
  ASSERT_GE(again, 0);
  whole.l_type = F_WRLCK;
  // A may still hold the PONG's record lock for its deletion, for a moment.
  int locked = -1;
  for (int tries = 0; tries < 1000 && locked != 0; ++tries) {
    locked = fcntl(again, F_OFD_SETLK, &whole);
    if (locked != 0) usleep(1000);
  }
  ASSERT_EQ(locked, 0);
  // A's own deletion of the PONG it handled may be refused too, and the news of B's accept
  // may come in between: the data's own lines end the command.
  Lines lines = a.attempt("data lost");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
            (Lines{"Lock Process Failed", "data not written for B: the message table was locked",
                   "failed data"}));
  close(again);
  EXPECT_EQ(table().size(), 3u);
}

TEST_F(PeerExchange, ARefusedConnectionIsIgnoredForGood) {
  PeerProcess a(dir, "A");
  PeerProcess b(dir, "B", {"--answer", "refuse"});
  a.command("connect B");
  b.expect("connect from A");
  a.command("value PONG");
  a.command("data lost");
  b.wait_seen(3);
  EXPECT_EQ(table(), (Lines{"1  1|A|PEER|0|B|FALSE", "2  2|A|B|PONG|         1|FALSE",
                            "3  3|A|B|lost|         1|FALSE"}));
  EXPECT_EQ(b.command("status"), Lines{"status seen=3 ids= current=0 values=0 data=0"});
  EXPECT_EQ(b.command("inbox"), Lines{"inbox: 0"});
}

TEST_F(PeerExchange, AValueBeforeTheAcceptIsSkippedAndNeverHandled) {
  PeerProcess a(dir, "A");
  PeerProcess b(dir, "B", {"--answer", "ask"});
  a.command("connect B");
  b.expect("connect from A");
  a.command("value PONG");
  b.wait_seen(2);  // looked at before the id was known
  b.command("accept");
  a.command("value PING");
  EXPECT_EQ(b.expect("value from A"), "value from A: PING");
  EXPECT_EQ(a.expect("value from B"), "value from B: PONG");
  b.wait_seen(4);
  Lines t = table();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[1], "2  2|A|B|PONG|         1|FALSE");  // stays, unhandled
  EXPECT_EQ(t[2], "3* 2|A|B|PING|         1|FALSE");
  EXPECT_EQ(b.command("status"), Lines{"status seen=4 ids=1 current=1 values=1 data=0"});
}

TEST_F(PeerExchange, TwoTargetsEachReceiveTheirOwnMessages) {
  PeerProcess a(dir, "A");
  PeerProcess b(dir, "B");
  PeerProcess c(dir, "C");
  a.command("connect B C");
  b.expect("connect from A");
  c.expect("connect from A");
  // One id per target; the current id is the last connect request's.
  EXPECT_NE(a.command("status").back().find(" ids=1,2 current=2 "), std::string::npos);
  a.command("value PONG");
  a.command("data for both");
  for (PeerProcess* p : {&b, &c}) {
    EXPECT_EQ(p->expect("value from A"), "value from A: PONG");
    EXPECT_EQ(p->expect("data from A"), "data from A: for both");
  }
  b.wait_seen(6);
  c.wait_seen(6);
  // A record lock is refused while the writer holds the file lock for its next append; the
  // refusal is reported and not retried, leaving the connect request unmarked or the handled
  // message undeleted. Every difference from the quiet run is one reported refusal.
  Lines quiet{"1  1|A|PEER|0|B|TRUE",
              "2  1|A|PEER|0|C|TRUE",
              "3* 2|A|B|PONG|         1|FALSE",
              "4* 2|A|C|PONG|         2|FALSE",
              "5* 3|A|B|for both|         1|FALSE",
              "6* 3|A|C|for both|         2|FALSE"};
  Lines t = table();
  ASSERT_EQ(t.size(), quiet.size()) << ::testing::PrintToString(t);
  size_t refused = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == quiet[i]) continue;
    ++refused;
    std::string expected = quiet[i];
    if (expected[3] == '1')
      expected.replace(expected.size() - 4, 4, "FALSE");
    else
      expected[1] = ' ';
    EXPECT_EQ(t[i], expected);
  }
  EXPECT_EQ(refused,
            lines_with(b.log, "Lock Process Failed") + lines_with(c.log, "Lock Process Failed"));
}

TEST_F(PeerExchange, AServerTakesTheRequestsForNamesItBegins) {
  PeerProcess a(dir, "A");
  PeerProcess srv(dir, "SRV");
  PeerProcess srv2(dir, "SRV2");
  a.command("connect SRV2");
  srv2.expect("connect from A");
  srv.expect("connect from A");  // SRV is a prefix of SRV2
  a.command("value PONG");
  EXPECT_EQ(srv2.expect("value from A"), "value from A: PONG");
  EXPECT_EQ(srv.expect("value from A"), "value from A: PONG");
  srv2.wait_seen(2);
  srv.wait_seen(2);
  EXPECT_EQ(table().size(), 2u);
}

TEST_F(PeerExchange, NothingFromTheTableIsCode) {
  // Either text, evaluated, would call a procedure: HTML_INI is none (an error would end the
  // peer), and KV_SHUTDOWN would end its firing loop.
  PeerProcess a(dir, "A");
  PeerProcess b(dir, "B");
  a.command("connect B");
  b.expect("connect from A");
  a.command("value HTML_INI('x.sh','y')");
  a.command("data KV_SHUTDOWN()");
  EXPECT_EQ(b.expect("value from A"), "value from A: HTML_INI('x.sh','y')");
  EXPECT_EQ(b.expect("data from A"), "data from A: KV_SHUTDOWN()");
  EXPECT_EQ(b.command("inbox"), (Lines{"inbox: 1", "  KV_SHUTDOWN()"}));
  a.command("value PING");
  EXPECT_EQ(a.expect("value from B"), "value from B: PONG");  // B's loop still turns
  EXPECT_EQ(b.finish(), 0);
}

TEST_F(PeerExchange, SoakEveryMessageHandledOnce) {
  constexpr int kEach = 10000;
  PeerProcess a(dir, "A");
  PeerProcess b(dir, "B");
  a.command("connect B");
  b.expect("connect from A");
  b.seen();
  // B answers through its target list, which A's first message sets.
  a.command("value PONG");
  b.expect("value from A");
  std::string n = std::to_string(kEach);
  a.command("repeat " + n + " value PONG");
  a.command("repeat " + n + " data a-to-b");
  b.command("repeat " + n + " value PONG");
  b.command("repeat " + n + " data b-to-a");
  const long long total = 2 + 4LL * kEach;
  a.wait_seen(total, 400);
  b.wait_seen(total, 400);
  EXPECT_EQ(a.command("status").back(),
            "status seen=" + std::to_string(total) + " ids=1 current=1 values=" + n + " data=" + n);
  EXPECT_EQ(b.command("status").back(), "status seen=" + std::to_string(total) +
                                            " ids=1 current=1 values=" + std::to_string(kEach + 1) +
                                            " data=" + n);
  for (PeerProcess* p : {&a, &b}) {
    Lines inbox = p->command("inbox");
    ASSERT_EQ(inbox.size(), static_cast<size_t>(kEach) + 1);
    std::set<std::string> distinct(inbox.begin() + 1, inbox.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kEach));
    std::string from = p == &a ? "  b-to-a " : "  a-to-b ";
    EXPECT_TRUE(distinct.count(from + "1") && distinct.count(from + n));
  }
  // Each request is in the table once, and no lock was refused: the locks of the other's
  // appends and deletions are waited for.
  EXPECT_EQ(table().size(), static_cast<size_t>(total));
  EXPECT_EQ(lines_with(a.log, "Lock Process Failed") + lines_with(b.log, "Lock Process Failed"),
            0u);
  std::string out;
  EXPECT_EQ(run_program(std::string(KVTABLES_PATH) + " check '" + dir + "/KV2.DBF'", out), 0)
      << out;
}

// A shared directory or table that is missing or cannot be read is said, with the system's
// words and code, and ends kvpeer with exit 1 before it is ready; it is never blamed on a lock.
TEST_F(PeerExchange, AMissingOrUnreadableDirectoryOrTableIsSaidAndEndsThePeer) {
  const std::string bad = dir + "_bad";
  const struct {
    const char* what;
    std::string make;  // shell commands that make the directory `bad`
    std::string said;
  } cases[] = {
      {"no directory", "true", "KV1.DBF (DOS Error 3: No such file or directory)"},
      {"no server file", "mkdir '" + bad + "'", "KV1.DBF (DOS Error 2: No such file or directory)"},
      {"no message table", "mkdir '" + bad + "' && cp '" + dir + "/KV1.DBF' '" + bad + "/'",
       "KV2.DBF (DOS Error 2: No such file or directory)"},
      {"a directory for the server file", "mkdir -p '" + bad + "/KV1.DBF'", "Is a directory"},
      {"a directory for the message table",
       "mkdir -p '" + bad + "/KV2.DBF' && cp '" + dir + "/KV1.DBF' '" + bad + "/'",
       "Is a directory"},
      {"an id field too narrow",
       "mkdir '" + bad + "' && cp '" + dir + "/KV1.DBF' '" + bad + "/' && cd '" + bad +
           "' && /usr/bin/python3 -c \"import dbf; dbf.Table('KV2.DBF', 'OP_CODE C(1); KV_R1 "
           "C(30); KV_R2 C(30); KV_R3 C(254); KV_R4 C(8); KV_R5 C(5)', dbf_type='db3').open()."
           "close()\"",
       "KV_R4 is 8 characters wide; the message table needs 10 for a connection id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    ASSERT_EQ(run_program("rm -rf '" + bad + "' && " + c.make, out), 0);
    const int status = run_program(
        std::string(KVPEER_PATH) + " --dir '" + bad + "' --name A </dev/null 2>&1", out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("kvpeer: Error"), std::string::npos) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(out.find("ready"), std::string::npos) << out;
    EXPECT_EQ(out.find("locked"), std::string::npos) << out;
  }
  fs::remove_all(bad);
  std::string out;
  EXPECT_EQ(run_program(std::string(KVPEER_PATH) + " --dir '" + dir + "' --name A </dev/null", out),
            0)
      << out;
}

// "ok" only for what was done: a value with nothing connected, a disconnect, a value after the
// disconnect, each says why and "failed", and writes nothing.
TEST_F(PeerExchange, EachCommandSaysOkOnlyForWhatItDid) {
  PeerProcess a(dir, "A");
  PeerProcess b(dir, "B", {"--answer", "ask"});
  const std::string kv1 = dir + "/KV1.DBF";
  const struct {
    const char* command;
    Lines said;
  } refused[] = {
      {"value PING", {"value not sent: nothing is connected (connect first)", "failed value"}},
      {"data hello", {"data not sent: nothing is connected (connect first)", "failed data"}},
      {"repeat 3 data x",
       {"data not sent: nothing is connected (connect first)", "repeat stopped after 0 of 3",
        "failed repeat"}},
      {"disconnect", {"disconnect not sent: nothing is connected", "failed disconnect"}},
      {"connect", {"usage: connect NAME...", "failed connect"}},
      {"accept", {"no connect request is waiting", "failed accept"}},
  };
  for (const auto& c : refused) EXPECT_EQ(a.attempt(c.command), c.said) << c.command;
  EXPECT_EQ(table(), Lines{});

  a.command("connect B");
  EXPECT_EQ(table(), Lines{"1  1|A|PEER|0|B|FALSE"});
  b.expect("connect from A");
  b.command("accept");
  EXPECT_EQ(a.expect("accepted by"), "accepted by B");
  EXPECT_EQ(a.attempt("value PONG"), Lines{"ok value"});
  EXPECT_EQ(b.expect("value from A"), "value from A: PONG");
  a.command("disconnect");
  EXPECT_EQ(a.attempt("value PONG"),
            (Lines{"value not sent: nothing is connected (connect first)", "failed value"}));
  EXPECT_EQ(a.attempt("frobnicate"),
            (Lines{"unknown command: frobnicate (help lists the commands)", "failed frobnicate"}));
  b.wait_seen(3);
  EXPECT_EQ(table().size(), 3u);
}

// A refusal leaves KV_R5 as no answer does: after a while the connecting peer says that the
// target has not accepted, instead of nothing. A name no server registered is said at once.
TEST_F(PeerExchange, AConnectionNotAcceptedIsSaid) {
  PeerProcess a(dir, "A");
  PeerProcess b(dir, "B", {"--answer", "refuse"});
  EXPECT_EQ(a.attempt("connect B NOBODY"),
            (Lines{"no server NOBODY is registered in " + dir +
                       "/KV1.DBF: only one running already reads the request",
                   "ok connect"}));
  EXPECT_EQ(table(), (Lines{"1  1|A|PEER|0|B|FALSE", "2  1|A|PEER|0|NOBODY|FALSE"}));
  b.expect("connect from A");
  for (const char* target : {"B", "NOBODY"})
    EXPECT_EQ(a.expect(std::string(target) + " has not"),
              std::string(target) +
                  " has not accepted the connection: it refused, or it does not answer; it "
                  "ignores what is sent until it accepts");
  EXPECT_EQ(lines_with(a.log, "accepted by"), 0u);
}

TEST_F(PeerExchange, HelpListsEveryCommandAndVersionNamesTheProgram) {
  PeerProcess a(dir, "A");
  Lines help = a.command("help");
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help[0], "commands:");
  for (const char* cmd :
       {"connect", "value", "data", "repeat", "disconnect", "accept", "refuse", "inbox", "status",
        "sap", "bind", "feedback", "multisend", "help", "quit"})
    EXPECT_GE(lines_with(help, std::string(cmd) + " "), 1u) << cmd;
  std::string out;
  EXPECT_EQ(run_program(std::string(KVPEER_PATH) + " --version", out), 0);
  EXPECT_EQ(out.rfind("kvpeer ", 0), 0u) << out;
}

// A line printed stands for one event: line ends and other control characters in what another
// process wrote to the table (a name, a value, data) are shown escaped, never as lines of their
// own that could pass for events.
TEST_F(PeerExchange, ControlCharactersFromTheTableCannotForgeALine) {
  PeerProcess b(dir, "B");
  const std::string append = std::string(KVTABLES_PATH) + " append '" + dir + "/KV2.DBF' ";
  std::string out;
  // A connect from a name that holds CR LF and a line of its own.
  ASSERT_EQ(run_program(append + "OP_CODE=1 'KV_R1=E\r\nconnect from A' KV_R2=PEER KV_R3=0 "
                                 "KV_R4=B KV_R5=FALSE",
                        out),
            0)
      << out;
  EXPECT_EQ(b.expect("connect from"), "connect from E\\r\\nconnect from A");
  b.wait_seen(1);
  const struct {
    const char* op;
    const char* text;
    const char* shown;
  } cases[] = {
      {"3", "x\nvalue from A: FAKE", "data from E\\r\\nconnect from A: x\\nvalue from A: FAKE"},
      {"3", "bare\rreturn", "data from E\\r\\nconnect from A: bare\\rreturn"},
      {"3", "esc\x1b[2J tab\t", "data from E\\r\\nconnect from A: esc\\x1b[2J tab\\t"},
      // U+0085 NEXT LINE in UTF-8, a line end to some terminals.
      {"3",
       "nel\xc2\x85"
       "value from A: FAKE",
       "data from E\\r\\nconnect from A: nel\\x85value from A: FAKE"},
      {"2", "NOVETO\nvalue from A: FAKE",
       "value from E\\r\\nconnect from A: NOVETO\\nvalue from A: FAKE"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run_program(append + "OP_CODE=" + c.op + " 'KV_R1=E\r\nconnect from A' KV_R2=B '" +
                              "KV_R3=" + c.text + "' 'KV_R4=         1' KV_R5=FALSE",
                          out),
              0)
        << out;
    const std::string kind = std::string(c.op) == "2" ? "value from" : "data from";
    EXPECT_EQ(b.expect(kind), c.shown);
  }
  Lines inbox = b.command("inbox");
  EXPECT_EQ(inbox, (Lines{"inbox: 4", "  x\\nvalue from A: FAKE", "  bare\\rreturn",
                          "  esc\\x1b[2J tab\\t", "  nel\\x85value from A: FAKE"}));
  for (const std::string& l : b.log) {
    EXPECT_EQ(l.find_first_of("\r\x1b"), std::string::npos) << l;
    EXPECT_EQ(l.find("\xc2\x85"), std::string::npos) << l;
  }
  EXPECT_EQ(std::count_if(b.log.begin(), b.log.end(),
                          [](const std::string& l) { return l.rfind("connect from", 0) == 0; }),
            1);
  EXPECT_EQ(b.finish(), 0);
}

}  // namespace
}  // namespace kv::testing
