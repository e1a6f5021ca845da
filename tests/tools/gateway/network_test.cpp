#include "tools/gateway/network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gateway/net_fixture.h"

namespace kvgw {
namespace {

using testing::free_port;
using testing::pump;
using testing::settle;
using testing::Side;

TEST(Network, RefusedBindsAndDialsAreLoggedAndGiveNoLink) {
  Side a;
  const std::string port = free_port();
  EXPECT_EQ(a.net->bind("*", port), 0);
  EXPECT_EQ(a.net->dial("127.0.0.1", "x"), 0);
  ASSERT_NE(a.net->bind("127.0.0.1", port), 0);
  EXPECT_EQ(a.net->bind("127.0.0.1", port), 0) << "the port is taken";
  EXPECT_EQ(a.logged("refused BIND"), 2u);
  EXPECT_EQ(a.logged("refused CONNECT"), 1u);
}

// Each spelling of "every interface" that the messaging library would take for it.
TEST(Network, NoBindListensOnEveryInterface) {
  Side a;
  const std::string port = free_port();
  const std::vector<std::string> wildcards{"0.0.0.0",          "0",    "0x0",   "000.000.000.000",
                                           "[::ffff:0.0.0.0]", "[::]", "[::0]", "0.0"};
  for (const std::string& w : wildcards) {
    EXPECT_EQ(a.net->bind(w, port), 0) << w;
    EXPECT_EQ(a.net->dial(w, port), 0) << w;
  }
  EXPECT_EQ(a.logged("refused BIND"), wildcards.size());
  EXPECT_EQ(a.logged("refused CONNECT"), wildcards.size());
  EXPECT_EQ(a.logged("listening on"), 0u);
}

// True when this machine can listen on the IPv6 loopback address.
bool has_ipv6_loopback(std::string* why) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) {
    *why = std::string("no IPv6 sockets: ") + std::strerror(errno);
    return false;
  }
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!ok) *why = std::string("cannot bind [::1]: ") + std::strerror(errno);
  close(fd);
  return ok;
}

TEST(Network, BindAndConnectOnTheIpv6Loopback) {
  std::string why;
  if (!has_ipv6_loopback(&why)) GTEST_SKIP() << why;
  Side a, b;
  const std::string port = free_port();
  const int listening = b.net->bind("[::1]", port);
  ASSERT_NE(listening, 0) << ::testing::PrintToString(b.log);
  EXPECT_EQ(b.net->endpoint(listening), "tcp://[::1]:" + port);
  const int dialed = a.net->dial("[0:0:0:0:0:0:0:1]", port);
  ASSERT_NE(dialed, 0) << ::testing::PrintToString(a.log);
  a.net->send(dialed, Verb::Data, "over IPv6", false);
  ASSERT_TRUE(pump({&a, &b}, [&] { return b.got.size() == 1; })) << ::testing::PrintToString(b.log);
  EXPECT_EQ(b.got[0].msg.text, "over IPv6");
  EXPECT_EQ(b.got[0].address, "::1");
  EXPECT_EQ(b.net->send(listening, Verb::Veto, "BACK", false), 1);
  ASSERT_TRUE(pump({&a, &b}, [&] { return a.got.size() == 1; }));
  EXPECT_EQ(a.got[0].msg.text, "BACK");
}

// A signal with a handler that interrupts the wait is not an error: the wait goes on and
// what arrives is still handled.
TEST(Network, AnInterruptedWaitIsRetried) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the wait sees EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  Side a, b;
  const std::string port = free_port();
  b.net->bind("127.0.0.1", port);
  const int dialed = a.net->dial("127.0.0.1", port);
  const pthread_t waiting = pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    while (!done) {
      pthread_kill(waiting, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  int sent = 0;
  bool all = true;
  EXPECT_NO_THROW({
    all = pump({&a, &b}, [&] {
      if (sent < 50) a.net->send(dialed, Verb::Data, "t" + std::to_string(++sent), false);
      return b.got.size() == 50;
    });
    for (int i = 0; i < 20; ++i) b.net->poll(20, [](const Inbound&) {});
  });
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(all) << b.got.size();
}

TEST(Network, DataAndVetosTravelBothWaysInOrder) {
  Side a, b;
  const std::string port = free_port();
  const int listening = b.net->bind("127.0.0.1", port);
  const int dialed = a.net->dial("127.0.0.1", port);
  ASSERT_TRUE(listening && dialed);
  for (int i = 1; i <= 20; ++i) a.net->send(dialed, Verb::Data, "text " + std::to_string(i), false);
  a.net->send(dialed, Verb::Veto, "PING", false);
  ASSERT_TRUE(pump({&a, &b}, [&] { return b.got.size() == 21; }));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(b.got[i].msg.verb, Verb::Data);
    EXPECT_EQ(b.got[i].msg.seq, uint64_t(i + 1));
    EXPECT_EQ(b.got[i].msg.text, "text " + std::to_string(i + 1));
  }
  EXPECT_EQ(b.got[20].msg.verb, Verb::Veto);
  EXPECT_EQ(b.got[20].msg.text, "PING");
  EXPECT_EQ(b.got[20].address, "127.0.0.1");
  EXPECT_EQ(b.net->peer_count(listening), 1u);

  EXPECT_EQ(b.net->send(listening, Verb::Data, "answer", false), 1);
  b.net->ack(b.got[20]);
  ASSERT_TRUE(pump({&a, &b}, [&] { return a.got.size() == 2; }));
  EXPECT_EQ(a.got[0].msg.text, "answer");
  EXPECT_EQ(a.got[1].msg.verb, Verb::Ack);
  EXPECT_EQ(a.got[1].msg.seq, 21u);
}

TEST(Network, ListensOnTheGivenAddressOnly) {
  Side a, b;
  const std::string port = free_port();
  ASSERT_NE(b.net->bind("127.0.0.1", port), 0);
  // 127.0.0.2 is this machine too, but not the address bound.
  const int wrong = a.net->dial("127.0.0.2", port);
  ASSERT_NE(wrong, 0);
  a.net->send(wrong, Verb::Data, "lost", false);
  settle({&a, &b}, 500);
  EXPECT_TRUE(b.got.empty());
  EXPECT_EQ(a.logged("connected to"), 0u);
}

TEST(Network, EverySendGoesToTheLastPeerOrToAll) {
  Side b, p1, p2;
  const std::string port = free_port();
  const int listening = b.net->bind("127.0.0.1", port);
  const int l1 = p1.net->dial("127.0.0.1", port);
  ASSERT_TRUE(pump({&b, &p1}, [&] { return b.net->peer_count(listening) == 1; }));
  const int l2 = p2.net->dial("127.0.0.1", port);
  ASSERT_TRUE(pump({&b, &p2}, [&] { return b.net->peer_count(listening) == 2; }));
  EXPECT_EQ(b.net->send(listening, Verb::Data, "to the last", false), 1);
  ASSERT_TRUE(pump({&b, &p1, &p2}, [&] { return p2.got.size() == 1; }));
  p1.net->send(l1, Verb::Veto, "HI", false);
  ASSERT_TRUE(pump({&b, &p1, &p2}, [&] { return b.got.size() == 1; }));
  EXPECT_EQ(b.net->send(listening, Verb::Data, "now p1", false), 1);
  EXPECT_EQ(b.net->send(listening, Verb::Data, "to all", true), 2);
  ASSERT_TRUE(pump({&b, &p1, &p2}, [&] { return p1.got.size() == 2 && p2.got.size() == 2; }));
  EXPECT_EQ(p1.texts(), (std::vector<std::string>{"now p1", "to all"}));
  EXPECT_EQ(p2.texts(), (std::vector<std::string>{"to the last", "to all"}));
  (void)l2;
}

// A raw TCP connection to the bound port that writes `bytes` and closes.
void raw_send(const std::string& port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  usleep(100000);
  close(fd);
}

// Every kind of bad peer meets a gateway that is serving a good one: the good peer's messages
// all arrive in order, and each bad peer costs one log line.
TEST(Network, BadPeersCostOneLogLineEachAndLoseNoGoodMessage) {
  NetworkOptions small;
  small.max_text = 100;
  Side b(small), good, big, bad_frames;
  const std::string port = free_port();
  const int listening = b.net->bind("127.0.0.1", port);
  const int g = good.net->dial("127.0.0.1", port);
  ASSERT_TRUE(pump({&b, &good}, [&] { return b.net->peer_count(listening) == 1; }));
  auto closed = [&] { return b.logged("closed connection from") + b.logged("refused "); };
  int sent = 0;
  auto send_good = [&](int n) {
    for (int i = 0; i < n; ++i)
      good.net->send(g, Verb::Data, "good " + std::to_string(++sent), false);
  };

  send_good(5);
  raw_send(port, "GET / HTTP/1.0\r\n\r\n" + std::string(1000, 'x'));
  send_good(5);
  ASSERT_TRUE(pump({&b, &good}, [&] { return closed() == 1 && b.got.size() == 10; }))
      << ::testing::PrintToString(b.log) << b.got.size();

  // A text over the bound is refused alone; a frame far over it ends the connection.
  const int bl = big.net->dial("127.0.0.1", port);
  ASSERT_TRUE(pump({&b, &big}, [&] { return b.net->peer_count(listening) == 2; }));
  big.net->send(bl, Verb::Data, std::string(101, 'y'), false);
  ASSERT_TRUE(pump({&b, &big}, [&] { return b.logged("text of 101 bytes, over 100") == 1; }));
  big.net->send(bl, Verb::Data, std::string(5000, 'y'), false);
  send_good(5);
  ASSERT_TRUE(pump({&b, &good, &big}, [&] { return closed() == 3 && b.got.size() == 15; }));

  // Well-formed ZeroMQ carrying a message that is not ours to send: refused alone.
  const int fl = bad_frames.net->dial("127.0.0.1", port);
  ASSERT_TRUE(pump({&b, &bad_frames}, [&] { return b.net->peer_count(listening) == 3; }));
  bad_frames.net->send(fl, Verb::Ack, "", false);
  send_good(5);
  // Peers are not ordered among themselves: wait for both.
  ASSERT_TRUE(pump({&b, &good, &bad_frames},
                   [&] { return b.got.size() == 20 && b.logged("ACK to a binder") == 1; }));

  std::vector<std::string> want;
  for (int i = 1; i <= 20; ++i) want.push_back("good " + std::to_string(i));
  EXPECT_EQ(b.texts(), want);
  EXPECT_EQ(closed(), 4u) << ::testing::PrintToString(b.log);
}

TEST(Network, APeerThatVanishesIsDroppedAndTheOthersStillServed) {
  Side b, stays;
  const std::string port = free_port();
  const int listening = b.net->bind("127.0.0.1", port);
  const int s = stays.net->dial("127.0.0.1", port);
  auto leaves = std::make_unique<Side>();
  const int l = leaves->net->dial("127.0.0.1", port);
  ASSERT_TRUE(pump({&b, &stays, leaves.get()}, [&] { return b.net->peer_count(listening) == 2; }));
  leaves->net->send(l, Verb::Data, "half", false);
  ASSERT_TRUE(pump({&b}, [&] { return b.got.size() == 1; }));
  leaves.reset();  // gone mid-stream: the last peer heard from is no more
  ASSERT_TRUE(pump({&b}, [&] { return b.logged("closed connection from") == 1; }));
  EXPECT_EQ(b.net->send(listening, Verb::Data, "to nobody", false), 0);
  EXPECT_EQ(b.logged("peer gone"), 1u);
  EXPECT_EQ(b.net->peer_count(listening), 1u);
  EXPECT_EQ(b.net->send(listening, Verb::Data, "to the one left", false), 1);
  stays.net->send(s, Verb::Data, "still here", false);
  ASSERT_TRUE(pump({&b, &stays}, [&] { return stays.got.size() == 1 && b.got.size() == 2; }));
  EXPECT_EQ(stays.got[0].msg.text, "to the one left");
  EXPECT_EQ(b.got[1].msg.text, "still here");
}

// A peer that stops answering without closing (here a stopped process, as behind a cut cable):
// heartbeats find it dead, and the next send to it drops it.
TEST(Network, HeartbeatsDropAPeerThatWentSilent) {
  const std::string port = free_port();
  // The child is forked before this process starts libzmq's threads, whose locks a fork
  // would copy held; it dials and redials until the listener below is there.
  struct Child {
    pid_t pid = -1;
    ~Child() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } child;
  child.pid = fork();
  if (child.pid == 0) {
    NetworkOptions o;
    o.heartbeat_ms = 200;
    o.reconnect_ms = 50;
    Network n(o);
    n.dial("127.0.0.1", port);
    for (;;) n.poll(50, [](const Inbound&) {});
  }
  Side b;  // heartbeats every 200 ms, dead after 600 ms
  const int listening = b.net->bind("127.0.0.1", port);
  ASSERT_TRUE(pump(
      {&b}, [&] { return b.net->peer_count(listening) == 1; }, 20000));
  kill(child.pid, SIGSTOP);
  // Without heartbeats the idle TCP connection would stay open for good.
  ASSERT_TRUE(pump(
      {&b}, [&] { return b.logged("closed connection from") == 1; }, 20000));
  // libzmq lets go of the peer's pipe a moment after the close: then a send finds it gone.
  ASSERT_TRUE(
      pump({&b}, [&] { return b.net->send(listening, Verb::Data, "to the silent", false) == 0; }));
  EXPECT_EQ(b.logged("peer gone"), 1u);
  EXPECT_EQ(b.net->peer_count(listening), 0u);
}

// Key files for CURVE tests in a fresh directory.
struct KeyDir {
  KeyDir() {
    dir = std::filesystem::temp_directory_path() / ("kvgw-keys-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  ~KeyDir() { std::filesystem::remove_all(dir); }
  std::string pair(const std::string& name) {
    std::string err;
    std::optional<std::string> pub = write_key_pair((dir / name).string(), &err);
    EXPECT_TRUE(pub) << err;
    return pub.value_or("");
  }
  std::string peers(const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream f(dir / name);
    for (const std::string& l : lines) f << l << "\n";
    return (dir / name).string();
  }
  CurveKeys keys(const std::string& secret, const std::string& peers_file) {
    std::string err;
    std::optional<CurveKeys> k = read_curve_keys((dir / secret).string(), peers_file, &err);
    EXPECT_TRUE(k) << err;
    return k.value_or(CurveKeys{});
  }
  std::filesystem::path dir;
};

TEST(CurveKeys, FilesAreCheckedBeforeUse) {
  KeyDir d;
  const std::string pub = d.pair("a");
  std::string err;
  EXPECT_EQ(d.keys("a", d.peers("p", {"# trusted", pub + " 10.0.0.2:5555", ""})).public_key, pub);
  EXPECT_EQ(d.keys("a", d.peers("p", {pub})).server_key_for("any:1"), pub);

  struct Case {
    std::vector<std::string> peer_lines;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{{{}, "lists no peer"},
                                         {{"short"}, ":1: not a public key"},
                                         {{pub + " host:1 extra"}, ":1: not a public key"}}) {
    EXPECT_FALSE(read_curve_keys((d.dir / "a").string(), d.peers("p", c.peer_lines), &err));
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
  std::filesystem::permissions(d.dir / "a", std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  EXPECT_FALSE(read_curve_keys((d.dir / "a").string(), d.peers("p", {pub}), &err));
  EXPECT_NE(err.find("chmod 600"), std::string::npos) << err;
  EXPECT_FALSE(read_curve_keys((d.dir / "none").string(), d.peers("p", {pub}), &err));
}

TEST(Network, CurveLetsKnownKeysInAndRefusesOthersWithOneLineEach) {
  KeyDir d;
  const std::string a_pub = d.pair("a"), b_pub = d.pair("b"), m_pub = d.pair("m");
  const std::string port = free_port();
  NetworkOptions ob, oa, om;
  om.reconnect_ms = 60000;  // one attempt each, so each refusal is one line
  ob.curve = d.keys("b", d.peers("b.peers", {a_pub}));
  oa.curve = d.keys("a", d.peers("a.peers", {b_pub + " 127.0.0.1:" + port}));
  om.curve = d.keys("m", d.peers("m.peers", {b_pub}));  // knows b, b does not know it
  NetworkOptions oplain;
  oplain.reconnect_ms = 60000;
  Side b(ob), a(oa), m(om), plain(oplain);
  const int listening = b.net->bind("127.0.0.1", port);
  const int la = a.net->dial("127.0.0.1", port);
  a.net->send(la, Verb::Data, "sealed", false);
  ASSERT_TRUE(pump({&a, &b}, [&] { return b.got.size() == 1; }))
      << ::testing::PrintToString(b.log) << ::testing::PrintToString(a.log);
  EXPECT_EQ(b.got[0].msg.text, "sealed");

  const int lm = m.net->dial("127.0.0.1", port);
  m.net->send(lm, Verb::Data, "intruder", false);
  ASSERT_TRUE(pump({&b, &m}, [&] { return b.logged("is not among the known peers") >= 1; }));
  const int lp = plain.net->dial("127.0.0.1", port);
  plain.net->send(lp, Verb::Data, "in clear", false);
  ASSERT_TRUE(pump({&b, &plain}, [&] { return b.logged("refused ") >= 2; }))
      << ::testing::PrintToString(b.log);
  settle({&a, &b}, 300);
  EXPECT_EQ(b.logged("public key " + m_pub + " is not among the known peers"), 1u)
      << ::testing::PrintToString(b.log);
  EXPECT_EQ(b.logged("refused "), 2u) << ::testing::PrintToString(b.log);
  EXPECT_EQ(b.texts(), std::vector<std::string>{"sealed"});
  EXPECT_EQ(b.net->peer_count(listening), 1u);
}

TEST(Network, ADialWithCurveNeedsTheServersKey) {
  KeyDir d;
  const std::string a_pub = d.pair("a"), b_pub = d.pair("b"), c_pub = d.pair("c");
  NetworkOptions oa;
  oa.curve = d.keys("a", d.peers("a.peers", {b_pub + " 10.0.0.2:1", c_pub + " 10.0.0.3:1"}));
  Side a(oa);
  EXPECT_NE(a.net->dial("10.0.0.2", "1"), 0);
  EXPECT_EQ(a.net->dial("10.0.0.4", "1"), 0);
  EXPECT_EQ(a.logged("no public key listed"), 1u);
}

}  // namespace
}  // namespace kvgw
