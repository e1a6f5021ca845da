#include "tools/gateway/relay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <zmq.hpp>

#include "gateway/key_dir.h"
#include "gateway/net_fixture.h"

namespace kvgw {
namespace {

using testing::free_port;
using testing::KeyDir;
using testing::pump;
using testing::Side;

// Records deliveries as "server data text" and "server value text".
struct Programs : LocalSide {
  bool deliver_data(const std::string& server, const std::string& text) override {
    if (refuse > 0) {
      --refuse;
      return false;
    }
    got.push_back(server + " data " + text);
    if (on_data) on_data();
    return true;
  }
  bool deliver_value(const std::string& server, const std::string& value) override {
    if (refuse_values > 0) {
      --refuse_values;
      return false;
    }
    got.push_back(server + " value " + value);
    return true;
  }
  std::vector<std::string> got;
  int refuse = 0;                 // writes still to fail, as a table that stays locked
  int refuse_values = 0;          // likewise, for values only
  std::function<void()> on_data;  // after each data written, as a slow table would take time
};

// A gateway's network side and relay, pumped by the fixture; with a journal file, it takes up
// what the file holds, as the gateway does when it starts.
struct Gateway {
  explicit Gateway(NetworkOptions o = {}, DeliveryOptions d = {},
                   const std::string& journal_file = {})
      : side(std::move(o)),
        relay(
            *side.net, programs, [this](const std::string& l) { side.log.push_back(l); }, &journal,
            d) {
    std::vector<Record> records;
    std::string err;
    EXPECT_TRUE(journal.open(journal_file, &records, &err)) << err;
    relay.restore(records);
    journal.rewrite();
  }
  void request(const std::string& server, std::vector<std::string> texts, const std::string& v) {
    for (const std::string& t : texts) relay.data(server, t);
    relay.request(server, v);
  }
  void poll() {
    side.net->poll(5, relay);
    relay.tick();
  }
  Side side;
  Programs programs;
  Journal journal;
  Relay relay;
};

bool pump_gateways(std::vector<Gateway*> gws, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Goes through Gateway::poll, not the fixture's pump, so that messages reach the relay instead
    // of side.got.
    for (Gateway* g : gws) g->poll();
  }
  return true;
}

// Polls the gateways for `ms`, to let late traffic arrive.
void run_for(std::vector<Gateway*> gws, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pump_gateways(gws, [&] { return std::chrono::steady_clock::now() > end; });
}

TEST(Relay, ConnectSendAndAnswerWithFeedback) {
  Gateway ga, gb;
  const std::string port = free_port();
  gb.request("B", {"127.0.0.1", port}, "BIND");
  gb.request("B", {}, "MULTISENDOFF");
  gb.request("B", {}, "FEEDBACKON");
  ga.request("A", {"127.0.0.1", port}, "CONNECT");
  ga.request("A", {"hello B"}, "SENDDATA");
  ga.request("A", {"PING"}, "SENDVETO");
  ASSERT_TRUE(pump_gateways({&ga, &gb}, [&] { return gb.programs.got.size() == 3; }))
      << ::testing::PrintToString(ga.side.log) << ::testing::PrintToString(gb.side.log);
  EXPECT_EQ(gb.programs.got,
            (std::vector<std::string>{"B data hello B", "B value DATA_ARRIVAL", "B value PING"}));
  ASSERT_TRUE(pump_gateways({&ga, &gb}, [&] { return ga.programs.got.size() == 4; }))
      << ::testing::PrintToString(ga.programs.got) << ::testing::PrintToString(gb.side.log);
  EXPECT_EQ(ga.programs.got, (std::vector<std::string>{"A data ACK 1", "A value FEEDBACK",
                                                       "A data ACK 2", "A value FEEDBACK"}));
  gb.request("B", {"hello A"}, "SENDDATA");
  ASSERT_TRUE(pump_gateways({&ga, &gb}, [&] { return ga.programs.got.size() == 6; }));
  EXPECT_EQ(ga.programs.got[4], "A data hello A");
  EXPECT_EQ(ga.programs.got[5], "A value DATA_ARRIVAL");

  ga.request("A", {}, "CLOSE");
  EXPECT_EQ(ga.relay.current_link("A"), 0);
  ga.request("A", {"after close"}, "SENDDATA");
  EXPECT_EQ(ga.side.logged("no link"), 1u);
}

TEST(Relay, EachProgramHasItsOwnTextsLinksAndSwitches) {
  Gateway gb, gp;
  const std::string port = free_port();
  gb.request("B", {"127.0.0.1", port}, "BIND");
  gb.request("B", {}, "MULTISENDON");
  gp.request("P1", {"127.0.0.1", port}, "CONNECT");
  gp.request("P2", {"127.0.0.1", port}, "CONNECT");
  // Texts of one program do not complete another's request.
  gp.relay.data("P1", "from P1");
  gp.request("P2", {}, "SENDDATA");
  EXPECT_EQ(gp.side.logged("refused SENDDATA from P2"), 1u);
  // P1's text is still waiting here: the refused request of P2 did not use it up.
  gp.request("P1", {}, "SENDDATA");
  gp.request("P2", {"from P2"}, "SENDDATA");
  ASSERT_TRUE(pump_gateways({&gb, &gp}, [&] { return gb.programs.got.size() == 4; }));
  gb.request("B", {"to both"}, "SENDDATA");
  ASSERT_TRUE(pump_gateways({&gb, &gp}, [&] { return gp.programs.got.size() == 4; }));
  // The two links deliver in no fixed order between them.
  std::sort(gp.programs.got.begin(), gp.programs.got.end());
  EXPECT_EQ(gp.programs.got,
            (std::vector<std::string>{"P1 data to both", "P1 value DATA_ARRIVAL", "P2 data to both",
                                      "P2 value DATA_ARRIVAL"}));
}

// A second CONNECT leaves the first link delivering; CLOSE then closes both, not only the last.
TEST(Relay, CloseEndsEveryLinkOfTheProgram) {
  Gateway ga, g1, g2;
  const std::string p1 = free_port(), p2 = free_port();
  g1.request("B1", {"127.0.0.1", p1}, "BIND");
  g2.request("B2", {"127.0.0.1", p2}, "BIND");
  ga.request("A", {"127.0.0.1", p1}, "CONNECT");
  const int first = ga.relay.current_link("A");
  ga.request("A", {"127.0.0.1", p2}, "CONNECT");
  const int second = ga.relay.current_link("A");
  ASSERT_NE(first, second);
  ga.request("A", {"to B2"}, "SENDDATA");
  ASSERT_TRUE(pump_gateways({&ga, &g1, &g2}, [&] { return g2.programs.got.size() == 2; }));
  EXPECT_FALSE(ga.side.net->endpoint(first).empty()) << "the first link still delivers";

  ga.request("A", {}, "CLOSE");
  EXPECT_EQ(ga.relay.current_link("A"), 0);
  // A closed link lingers only until what it sent is acknowledged.
  ASSERT_TRUE(pump_gateways({&ga, &g1, &g2}, [&] {
    return ga.side.net->endpoint(first).empty() && ga.side.net->endpoint(second).empty();
  }));
}

// A listener that starts again is reached by the dialer's redial, which greets it anew: it can
// answer the dialer before the dialer's program sends anything more.
TEST(Relay, AfterARedialTheListenerReachesTheDialerAtOnce) {
  Gateway ga;
  auto gb = std::make_unique<Gateway>();
  const std::string port = free_port();
  gb->request("B", {"127.0.0.1", port}, "BIND");
  ga.request("A", {"127.0.0.1", port}, "CONNECT");
  ga.request("A", {"first"}, "SENDDATA");
  ASSERT_TRUE(pump_gateways({&ga, gb.get()}, [&] { return gb->programs.got.size() == 2; }));
  gb = std::make_unique<Gateway>();
  gb->request("B", {"127.0.0.1", port}, "BIND");
  const int listening = gb->relay.current_link("B");
  ASSERT_TRUE(
      pump_gateways({&ga, gb.get()}, [&] { return gb->side.net->peer_count(listening) == 1; }));
  gb->request("B", {"hello again"}, "SENDDATA");
  ASSERT_TRUE(pump_gateways({&ga, gb.get()}, [&] { return ga.programs.got.size() == 2; }));
  EXPECT_EQ(ga.programs.got[0], "A data hello again");
  EXPECT_EQ(gb->side.logged("no peer"), 0u);
}

// The receiving program's table refuses a delivery for a while: the message waits at the
// sender and comes once, in order, when the table takes it again.
TEST(Relay, ADeliveryTheTableRefusedComesAgainInOrder) {
  DeliveryOptions soon;
  soon.resend_ms = 100;
  Gateway ga({}, soon), gb;
  const std::string port = free_port();
  gb.request("B", {"127.0.0.1", port}, "BIND");
  ga.request("A", {"127.0.0.1", port}, "CONNECT");
  gb.programs.refuse = 3;  // the next three writes fail
  for (const char* t : {"one", "two", "three"}) ga.request("A", {t}, "SENDDATA");
  ASSERT_TRUE(pump_gateways({&ga, &gb}, [&] { return gb.programs.got.size() == 6; }));
  EXPECT_EQ(gb.programs.got, (std::vector<std::string>{"B data one", "B value DATA_ARRIVAL",
                                                       "B data two", "B value DATA_ARRIVAL",
                                                       "B data three", "B value DATA_ARRIVAL"}));
  ASSERT_TRUE(pump_gateways({&ga, &gb}, [&] { return ga.relay.kept() == 0; }));
}

// The value that follows a data block is written, or the block is not acknowledged: the
// sender sends it again, and the block already written is not written twice.
TEST(Relay, ADataBlockWhoseArrivalTheTableRefusedIsNotAcknowledgedUntilItIsWritten) {
  DeliveryOptions soon;
  soon.resend_ms = 100;
  Gateway ga({}, soon), gb;
  const std::string port = free_port();
  gb.request("B", {"127.0.0.1", port}, "BIND");
  ga.request("A", {"127.0.0.1", port}, "CONNECT");
  gb.programs.refuse_values = 2;  // the arrival of "one", then once more when it comes again
  for (const char* t : {"one", "two"}) ga.request("A", {t}, "SENDDATA");
  ASSERT_TRUE(pump_gateways({&ga, &gb}, [&] { return gb.programs.got.size() == 4; }))
      << ::testing::PrintToString(gb.programs.got);
  EXPECT_EQ(gb.programs.got, (std::vector<std::string>{"B data one", "B value DATA_ARRIVAL",
                                                       "B data two", "B value DATA_ARRIVAL"}));
  ASSERT_TRUE(pump_gateways({&ga, &gb}, [&] { return ga.relay.kept() == 0; }));
  run_for({&ga, &gb}, 50);
  EXPECT_EQ(gb.programs.got.size(), 4u) << ::testing::PrintToString(gb.programs.got);
  EXPECT_EQ(gb.side.logged("DATA_ARRIVAL of message 1 from "), 1u)
      << ::testing::PrintToString(gb.side.log);
}

// What a burst asks to send waits until the journal holds all of it, then leaves in order.
TEST(Relay, ABurstIsKeptInTheJournalBeforeAnyOfItLeaves) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kvgw-burst-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "a.journal").string();
  auto journal_holds = [&](const std::string& text) {
    std::ifstream f(file);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return all.find(" " + text + " ") != std::string::npos;
  };
  {
    Gateway ga({}, {}, file), gb;
    const std::string port = free_port();
    gb.request("B", {"127.0.0.1", port}, "BIND");
    ga.request("A", {"127.0.0.1", port}, "CONNECT");
    ga.request("A", {"first"}, "SENDDATA");
    ASSERT_TRUE(pump_gateways({&ga, &gb}, [&] { return gb.programs.got.size() == 2; }));
    ga.relay.begin_burst();
    for (const char* t : {"one", "two", "three"}) ga.request("A", {t}, "SENDDATA");
    run_for({&gb}, 100);
    EXPECT_EQ(gb.programs.got.size(), 2u) << ::testing::PrintToString(gb.programs.got);
    EXPECT_FALSE(journal_holds("one"));
    ga.relay.end_burst();
    for (const char* t : {"one", "two", "three"}) EXPECT_TRUE(journal_holds(t)) << t;
    ASSERT_TRUE(pump_gateways({&ga, &gb}, [&] { return gb.programs.got.size() == 8; }));
    EXPECT_EQ(gb.programs.got,
              (std::vector<std::string>{
                  "B data first", "B value DATA_ARRIVAL", "B data one", "B value DATA_ARRIVAL",
                  "B data two", "B value DATA_ARRIVAL", "B data three", "B value DATA_ARRIVAL"}));
  }
  std::filesystem::remove_all(dir);
}

// A dialer of the wire format on a socket of the test's own, under a routing id it names.
struct RawDialer {
  RawDialer(zmq::context_t& ctx, const std::string& port, const std::string& id)
      : sock(ctx, zmq::socket_type::dealer), monitor(ctx, zmq::socket_type::pair) {
    static int made = 0;
    const std::string events = "inproc://raw-dialer-" + std::to_string(++made);
    sock.set(zmq::sockopt::routing_id, id);
    sock.set(zmq::sockopt::linger, 0);
    zmq_socket_monitor(sock.handle(), events.c_str(), ZMQ_EVENT_HANDSHAKE_SUCCEEDED);
    monitor.connect(events);
    sock.connect("tcp://127.0.0.1:" + port);
  }
  // Whether the handshake is over, the listener's side of it included.
  bool greeted_by_listener() {
    zmq::message_t event;
    return monitor.recv(event, zmq::recv_flags::dontwait).has_value();
  }
  void send(const std::vector<std::string>& frames) {
    for (size_t i = 0; i < frames.size(); ++i)
      sock.send(zmq::buffer(frames[i]),
                i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
  }
  zmq::socket_t sock, monitor;
};

// A dialer that comes back under its session on a new connection takes its old connection's
// place at the listener (libzmq's router handover), and the old connection, closed with
// messages still unread, is given a routing id of libzmq's making: what it held comes under
// that id. The dialer sends it again on the new connection, so it is delivered once, from
// there, and the old id is no peer the listener answers.
TEST(Relay, WhatADialerThatCameBackLeftOnItsOldConnectionIsDeliveredOnce) {
  Gateway gb;
  const std::string port = free_port();
  gb.request("B", {"127.0.0.1", port}, "BIND");
  const int listening = gb.relay.current_link("B");
  const std::string session = "0123456789abcdef0123456789abcdef";
  zmq::context_t ctx;
  auto first = std::make_unique<RawDialer>(ctx, port, session);
  first->send({"HELLO", session});
  ASSERT_TRUE(pump_gateways({&gb}, [&] { return gb.side.net->peer_count(listening) == 1; }));
  // As after a stall: the old connection brought many messages and closed, and the new one
  // waits for its handshake, while the listener reads nothing. (libzmq takes in a new
  // connection between reads only every hundred messages.)
  constexpr int kSent = 250;
  std::vector<std::string> want;
  for (int i = 1; i <= kSent; ++i) {
    first->send({"DATA", std::to_string(i), "m " + std::to_string(i)});
    want.push_back("B data m " + std::to_string(i));
  }
  first->sock.set(zmq::sockopt::linger, 1000);
  first.reset();
  RawDialer second(ctx, port, session);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The listener answers the handshake and starts on the old connection's messages; while it
  // writes the first, the new connection is ready and takes over.
  bool taken_over = false;
  gb.programs.on_data = [&] {
    for (int i = 0; i < 400 && !taken_over; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      taken_over = second.greeted_by_listener();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gb.programs.on_data = nullptr;
  };
  ASSERT_TRUE(pump_gateways({&gb}, [&] { return taken_over; }));
  second.send({"HELLO", session});
  for (int i = 1; i <= kSent; ++i)
    second.send({"DATA", std::to_string(i), "m " + std::to_string(i)});
  auto data = [&] {
    std::vector<std::string> d;
    for (const std::string& g : gb.programs.got)
      if (g.rfind("B data ", 0) == 0) d.push_back(g);
    return d;
  };
  ASSERT_TRUE(pump_gateways({&gb}, [&] { return data().size() >= want.size(); }))
      << ::testing::PrintToString(gb.side.log);
  run_for({&gb}, 300);  // a repeat would come now
  EXPECT_EQ(data(), want) << ::testing::PrintToString(gb.side.log);
  EXPECT_EQ(gb.side.net->peers(listening), std::vector<std::string>{session});
}

// Peers that greeted a listening link and left are remembered, since what is sent for one
// waits for it to come back; past a bound the oldest of them are forgotten, so that dialers
// under ever new sessions cannot grow the gateway. One that is remembered is still served.
TEST(Relay, ALimitedNumberOfDepartedPeersIsRemembered) {
  DeliveryOptions few;
  few.max_known_peers = 4;
  Gateway gb({}, few);
  const std::string port = free_port();
  gb.request("B", {"127.0.0.1", port}, "BIND");
  const int listening = gb.relay.current_link("B");
  constexpr size_t kPeers = 10;
  auto session = [](size_t i) { return "peer" + std::to_string(i); };
  for (size_t i = 0; i < kPeers; ++i) {
    NetworkOptions quick;
    quick.linger_ms = 0;
    Side s(quick);
    const int l = s.net->dial("127.0.0.1", port, session(i));
    s.net->send_to(l, {}, {Verb::Data, 1, "hello"});
    ASSERT_TRUE(pump_gateways({&gb}, [&] { return gb.programs.got.size() == 2 * (i + 1); }));
  }
  ASSERT_TRUE(pump_gateways({&gb}, [&] { return gb.side.net->peer_count(listening) == 0; }));
  // Nobody is connected: a send goes to every peer remembered.
  gb.request("B", {}, "MULTISENDON");
  gb.request("B", {"for all"}, "SENDDATA");
  EXPECT_EQ(gb.relay.kept(), few.max_known_peers);
  EXPECT_EQ(gb.side.logged("the oldest that left are forgotten"), 1u)
      << ::testing::PrintToString(gb.side.log);

  // The last to leave comes back and is given what waited for it.
  Side back;
  const int l = back.net->dial("127.0.0.1", port, session(kPeers - 1));
  back.net->send_to(l, {}, {Verb::Data, 2, "again"});
  auto got_it = [&] {
    back.net->poll(1, [&](const Inbound& in) { back.got.push_back(in); });
    for (const Inbound& in : back.got)
      if (in.msg.verb == Verb::Data && in.msg.text == "for all") return true;
    return false;
  };
  EXPECT_TRUE(pump_gateways({&gb}, got_it)) << ::testing::PrintToString(gb.side.log);
}

// What is not acknowledged within the bound is given up, and the sending program is told each
// number as data followed by UNDELIVERED.
TEST(Relay, AMessageNotAcknowledgedInTimeIsToldUndelivered) {
  DeliveryOptions quick;
  quick.give_up_ms = 300;
  Gateway ga({}, quick);
  const std::string port = free_port();  // nobody listens there
  ga.request("A", {"127.0.0.1", port}, "CONNECT");
  ga.request("A", {"lost 1"}, "SENDDATA");
  ga.request("A", {"LOST2"}, "SENDVETO");
  ASSERT_TRUE(pump_gateways({&ga}, [&] { return ga.programs.got.size() == 4; }));
  EXPECT_EQ(ga.programs.got, (std::vector<std::string>{"A data 1", "A value UNDELIVERED",
                                                       "A data 2", "A value UNDELIVERED"}));
  EXPECT_EQ(ga.side.logged("gave up 2 message(s)"), 1u) << ::testing::PrintToString(ga.side.log);
  EXPECT_EQ(ga.relay.kept(), 0u);
}

// A text the wire cannot carry would make the peer refuse it, or drop the connection and what
// follows with it: the sending gateway refuses it and tells the program, and the next arrives.
TEST(Relay, ATextTheWireForbidsIsRefusedAndTheProgramTold) {
  NetworkOptions small;
  small.max_text = 100;
  Gateway ga(small), gb(small);
  const std::string port = free_port();
  gb.request("B", {"127.0.0.1", port}, "BIND");
  ga.request("A", {"127.0.0.1", port}, "CONNECT");
  struct Case {
    std::string text;
    const char* value;
    const char* why;
  };
  const std::vector<Case> cases{
      {std::string(101, 'x'), "SENDDATA", "text of 101 bytes, over 100"},
      {std::string(5000, 'x'), "SENDDATA", "text of 5000 bytes, over 100"},
      {std::string("a\0b", 3), "SENDDATA", "text holds a NUL byte"},
      {std::string(101, 'V'), "SENDVETO", "text of 101 bytes, over 100"},
  };
  std::vector<std::string> told;
  for (const Case& c : cases) {
    ga.request("A", {c.text}, c.value);
    ga.request("A", {"good after " + std::string(c.why)}, "SENDDATA");
    told.push_back(std::string("A data ") + c.value + " refused: " + c.why);
    told.push_back("A value REFUSED");
    EXPECT_EQ(ga.side.logged(std::string("refused ") + c.value + " from A: " + c.why), 1u);
  }
  ASSERT_TRUE(pump_gateways({&ga, &gb}, [&] { return gb.programs.got.size() == 8; }))
      << ::testing::PrintToString(gb.side.log);
  EXPECT_EQ(ga.programs.got, told);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(gb.programs.got[2 * i], "B data good after " + std::string(cases[i].why));
  EXPECT_EQ(gb.side.logged("refused"), 0u) << ::testing::PrintToString(gb.side.log);
  EXPECT_EQ(gb.side.logged("closed connection"), 0u);
}

// A program that sends texts and no request keeps the latest 64, and the drops cost one line
// until its next request.
TEST(Relay, TextsNoRequestFollowsStayBoundedWithOneLine) {
  Gateway g;
  const std::string port = free_port();
  for (int i = 0; i < 30000; ++i) g.relay.data("S", "text " + std::to_string(i));
  EXPECT_EQ(g.relay.queued_texts("S"), 64u);
  EXPECT_EQ(g.side.logged("dropping the oldest texts of S"), 1u)
      << ::testing::PrintToString(g.side.log);
  // The latest texts are the request's.
  g.request("S", {"127.0.0.1", port}, "BIND");
  EXPECT_NE(g.relay.current_link("S"), 0) << ::testing::PrintToString(g.side.log);
  EXPECT_EQ(g.relay.queued_texts("S"), 0u);
  for (int i = 0; i < 100; ++i) g.relay.data("S", "again");
  EXPECT_EQ(g.side.logged("dropping the oldest texts of S"), 2u);
  EXPECT_EQ(g.relay.queued_texts("S"), 64u);
}

TEST(Relay, RequestsThatCannotBeMetAreRefusedWithALine) {
  Gateway g;
  struct Case {
    std::vector<std::string> texts;
    const char* value;
    const char* line;
  };
  // The cases share one gateway and one server name, so they also show that a refusal drops its
  // texts: the first case brings one, yet the second reports that 0 came. S has no link
  // throughout, so the SENDVETO case shows that the name is checked before the link.
  for (const Case& c : std::vector<Case>{
           {{"127.0.0.1"}, "CONNECT", "refused CONNECT from S: it needs 2 data texts and 1 came"},
           {{}, "BIND", "refused BIND from S: it needs 2 data texts and 0 came"},
           {{"*", "5555"}, "BIND", "refused BIND * 5555: address is not a host name or IP address"},
           {{"x"}, "SENDDATA", "refused SENDDATA from S: no link (CONNECT or BIND first)"},
           {{"two words"}, "SENDVETO", "refused SENDVETO from S: \"two words\" is no veto name"},
           {{"x"}, "RM -RF", "ignored \"RM -RF\" from S: not a request"},
       }) {
    g.side.log.clear();
    g.request("S", c.texts, c.value);
    ASSERT_EQ(g.side.log.size(), 1u) << c.value;
    EXPECT_EQ(g.side.log[0], c.line);
  }
}

// With CURVE on, a dialer's session belongs to the key that first presented it. A claimant
// dials under the owner's session and sends the owner's next number: under the owner's key it
// resumes the session; under another trusted key it is refused with one line naming both keys,
// gets nothing, and the owner's messages and answers go on. A listener started again from its
// journal hears the claimant before the owner is back, and still knows the owner's key.
TEST(Relay, ASessionBelongsToTheKeyThatFirstPresentedIt) {
  struct Case {
    const char* name;
    const char* claimant;   // whose key it dials with
    bool restart_listener;  // the listener starts again from its journal first
    bool owner_stays;       // the owner's gateway runs on beside the claimant
    bool accepted;
    bool in_hello = false;  // it dials under a session of its own and names the owner's in HELLO
  };
  for (const Case& c : std::vector<Case>{
           {"the same key resumes its session", "a", false, false, true},
           {"another trusted key claims it", "m", false, true, false},
           {"another key claims it after a restart", "m", true, true, false},
           {"the same key resumes it after a restart", "a", true, false, true},
           {"another key names it in HELLO", "m", false, true, false, true},
       }) {
    SCOPED_TRACE(c.name);
    KeyDir d;
    const std::string a_pub = d.pair("a"), b_pub = d.pair("b"), m_pub = d.pair("m");
    const std::string port = free_port();
    const std::string journal = (d.dir / "b.journal").string();
    NetworkOptions ob, oa, oc;
    ob.curve = d.keys("b", d.peers("b.peers", {a_pub, m_pub}));
    oa.curve = d.keys("a", d.peers("a.peers", {b_pub}));
    oa.reconnect_ms = 50;
    ob.linger_ms = oa.linger_ms = oc.linger_ms = 100;  // what is stopped here leaves at once
    oc.curve = d.keys(c.claimant, d.peers("c.peers", {b_pub}));
    oc.reconnect_ms = 50;  // it comes back at once, again and again
    auto gb = std::make_unique<Gateway>(ob, DeliveryOptions{}, journal);
    auto ga = std::make_unique<Gateway>(oa);
    gb->request("B", {"127.0.0.1", port}, "BIND");
    ga->request("A", {"127.0.0.1", port}, "CONNECT");
    ga->request("A", {"a1"}, "SENDDATA");
    ga->request("A", {"a2"}, "SENDDATA");
    ASSERT_TRUE(pump_gateways({ga.get(), gb.get()}, [&] {
      return gb->programs.got.size() == 4 && ga->relay.kept() == 0;
    })) << ::testing::PrintToString(gb->side.log);
    const int listening = gb->relay.current_link("B");
    ASSERT_EQ(gb->side.net->peers(listening).size(), 1u);
    const std::string session = gb->side.net->peers(listening)[0];
    if (c.restart_listener) {
      gb.reset();
      gb = std::make_unique<Gateway>(ob, DeliveryOptions{}, journal);
    }
    if (!c.owner_stays) ga.reset();

    Side claimant(oc);
    const int lc = claimant.net->dial("127.0.0.1", port, c.in_hello ? "claimant1" : session);
    if (c.in_hello) claimant.net->send_to(lc, {}, {Verb::Hello, 0, session});
    claimant.net->send_to(lc, {}, {Verb::Data, 3, "claimant"});
    // The owner is not polled until the claimant was heard: it does not greet first.
    bool owner_polled = false;
    auto poll_all = [&] {
      if (ga && owner_polled) ga->poll();
      gb->poll();
      claimant.net->poll(5, [&](const Inbound& in) { claimant.got.push_back(in); });
    };
    auto until = [&](const std::function<bool()>& done) {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!done() && std::chrono::steady_clock::now() < end) poll_all();
      return done();
    };
    const std::string refusal = "key " + fingerprint(m_pub) + " claims session " +
                                session.substr(0, 8) + "..., which belongs to key " +
                                fingerprint(a_pub);
    auto delivered = [&](const std::string& text) {
      return std::count(gb->programs.got.begin(), gb->programs.got.end(), "B data " + text);
    };
    if (c.accepted) {
      ASSERT_TRUE(until([&] { return delivered("claimant") == 1; }))
          << ::testing::PrintToString(gb->side.log);
      EXPECT_EQ(gb->side.logged("claims session"), 0u);
      continue;
    }
    ASSERT_TRUE(until([&] { return gb->side.logged(refusal) == 1 || delivered("claimant"); }))
        << ::testing::PrintToString(gb->side.log);
    EXPECT_EQ(delivered("claimant"), 0);
    EXPECT_EQ(gb->side.logged(a_pub.substr(8)), 0u) << "a short fingerprint, not the key";
    owner_polled = true;
    // The owner goes on: its next message arrives once, and the listener's answer reaches it.
    ga->request("A", {"after"}, "SENDDATA");
    ASSERT_TRUE(until([&] { return delivered("after") == 1 && ga->relay.kept() == 0; }))
        << ::testing::PrintToString(gb->side.log);
    gb->request("B", {"to A"}, "SENDDATA");
    ASSERT_TRUE(until([&] {
      return std::count(ga->programs.got.begin(), ga->programs.got.end(), "A data to A") == 1;
    })) << ::testing::PrintToString(gb->side.log);
    // The claimant's next attempts are refused at the handshake, before libzmq could give it
    // the owner's place again: the owner's link stays up.
    const size_t owner_lost = ga->side.logged("lost ");
    auto settle_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < settle_until) poll_all();
    EXPECT_EQ(ga->side.logged("lost "), owner_lost) << ::testing::PrintToString(ga->side.log);
    EXPECT_EQ(gb->side.logged("claimed another key's session; its handshakes are refused"), 1u)
        << ::testing::PrintToString(gb->side.log);
    EXPECT_EQ(delivered("claimant"), 0);
    EXPECT_TRUE(claimant.got.empty()) << claimant.got[0].msg.text;
    EXPECT_EQ(gb->side.logged("claims session"), 1u) << ::testing::PrintToString(gb->side.log);
  }
}

// The journal's lines of one kind, as the file holds them now.
size_t journal_lines(const std::string& file, const std::string& kind) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind(kind + " ", 0) == 0;
  return n;
}

// What a receiver remembers of each sending session (the highest number delivered, and with
// CURVE the key it belongs to) is forgotten once the session was idle past the give-up bound
// and the margin, so the journal does not keep lines for every session ever seen; a sender
// that comes back afterwards is still delivered to, once.
TEST(Relay, IdleSendingSessionsAreForgottenAndASenderComingBackIsStillServed) {
  KeyDir d;
  const std::string a_pub = d.pair("a"), b_pub = d.pair("b");
  const std::string journal = (d.dir / "b.journal").string();
  NetworkOptions oa, ob;
  oa.curve = d.keys("a", d.peers("a.peers", {b_pub}));
  ob.curve = d.keys("b", d.peers("b.peers", {a_pub}));
  DeliveryOptions forgetful;
  forgetful.give_up_ms = 300;
  forgetful.forget_margin_ms = 300;
  Gateway ga(oa, forgetful), gb(ob, forgetful, journal);
  const std::string port = free_port();
  gb.request("B", {"127.0.0.1", port}, "BIND");
  ga.request("A", {"127.0.0.1", port}, "CONNECT");
  ga.request("A", {"one"}, "SENDDATA");
  ga.request("A", {"two"}, "SENDDATA");
  ASSERT_TRUE(pump_gateways({&ga, &gb}, [&] { return ga.relay.kept() == 0; }));
  // Short-lived senders, each under a session of its own.
  for (size_t i = 0; i < 20; ++i) {
    NetworkOptions quick = oa;
    quick.linger_ms = 0;
    Side s(quick);
    const int l = s.net->dial("127.0.0.1", port, "short" + std::to_string(i));
    s.net->send_to(l, {}, {Verb::Data, 1, "from short " + std::to_string(i)});
    ASSERT_TRUE(pump_gateways({&gb}, [&] { return gb.programs.got.size() == 2 * (3 + i); }));
  }
  gb.journal.rewrite();
  EXPECT_EQ(journal_lines(journal, "H"), 21u);
  EXPECT_EQ(journal_lines(journal, "K"), 21u);

  // A's link stays open but idle, past 300 + 300 ms.
  auto idle_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
  while (std::chrono::steady_clock::now() < idle_until) {
    ga.poll();
    gb.poll();
  }
  gb.journal.rewrite();
  EXPECT_EQ(journal_lines(journal, "H"), 0u);
  EXPECT_EQ(journal_lines(journal, "K"), 0u);

  ga.request("A", {"three"}, "SENDDATA");
  ASSERT_TRUE(pump_gateways({&ga, &gb}, [&] { return ga.relay.kept() == 0; }))
      << ::testing::PrintToString(gb.side.log);
  EXPECT_EQ(std::count(gb.programs.got.begin(), gb.programs.got.end(), "B data three"), 1);
  EXPECT_EQ(std::count(gb.programs.got.begin(), gb.programs.got.end(), "B data one"), 1);
}

// A sending gateway stopped past the give-up bound gives up what it kept when it starts again,
// before sending any of it: a message is delivered within the bound or its program is told,
// never both, and a receiver that forgot the session cannot take it a second time.
TEST(Relay, WhatPassedTheBoundWhileTheSenderWasStoppedIsGivenUpNotSent) {
  KeyDir d;  // a fresh folder for the journal
  const std::string journal = (d.dir / "a.journal").string();
  DeliveryOptions quick;
  quick.give_up_ms = 300;
  NetworkOptions brief;
  brief.linger_ms = 0;
  const std::string port = free_port();  // nobody listens there yet
  auto ga = std::make_unique<Gateway>(brief, quick, journal);
  ga->request("A", {"127.0.0.1", port}, "CONNECT");
  ga->request("A", {"late"}, "SENDDATA");
  ga->poll();
  ga.reset();
  usleep(400000);
  Gateway gb;
  gb.request("B", {"127.0.0.1", port}, "BIND");
  const int listening = gb.relay.current_link("B");
  ga = std::make_unique<Gateway>(brief, quick, journal);
  // The network first: the link is up before the gateway's first turn.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (gb.side.net->peer_count(listening) == 0 && std::chrono::steady_clock::now() < end) {
    ga->side.net->poll(5, ga->relay);
    gb.poll();
  }
  ASSERT_TRUE(pump_gateways({ga.get(), &gb}, [&] { return ga->programs.got.size() == 2; }))
      << ::testing::PrintToString(ga->side.log);
  EXPECT_EQ(ga->programs.got, (std::vector<std::string>{"A data 1", "A value UNDELIVERED"}));
  const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  pump_gateways({ga.get(), &gb}, [&] { return std::chrono::steady_clock::now() > settled; });
  EXPECT_TRUE(gb.programs.got.empty()) << gb.programs.got[0];
}

}  // namespace
}  // namespace kvgw
