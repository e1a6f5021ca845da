#include "tools/gateway/network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "gateway/key_dir.h"
#include "gateway/net_fixture.h"

namespace kvgw {
namespace {

using testing::free_port;
using testing::KeyDir;
using testing::pump;
using testing::settle;
using testing::Side;

TEST(Network, RefusedBindsAndDialsAreLoggedAndGiveNoLink) {
  Side a;
  const std::string port = free_port();
  EXPECT_EQ(a.net->bind("*", port), 0);
  EXPECT_EQ(a.net->dial("127.0.0.1", "x"), 0);
  ASSERT_NE(a.net->bind("127.0.0.1", port), 0);
  // The port is held by this side's own first bind. With the wildcard above that makes the 2 BIND
  // lines; the port "x" gives the one CONNECT line.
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

// A send that waits for room in a full queue, interrupted again and again, still ends within
// its bound with a log line, and nothing escapes.
TEST(Network, AnInterruptedSendToAFullQueueEndsAtItsBound) {
  // A listener that accepts TCP and never speaks: the dialer's queue fills and stays full.
  int mute = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(mute, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(mute, reinterpret_cast<sockaddr*>(&addr), &len);
  NetworkOptions no_linger;
  no_linger.linger_ms = 0;  // the full queue is dropped at the end, not waited for
  Side a(no_linger);
  const int dialed = a.net->dial("127.0.0.1", std::to_string(ntohs(addr.sin_port)));
  ASSERT_NE(dialed, 0);
  int sent = 0;
  while (a.net->send(dialed, Verb::Data, "fill", false) == 1 && sent < 100000) ++sent;
  ASSERT_EQ(a.logged("full for"), 1u) << sent;

  struct sigaction sa {
  }, old{};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  const pthread_t sending = pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    while (!done) {
      pthread_kill(sending, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Retried without a bound, the send would wait for good: the test's time limit catches that.
  int result = -1;
  EXPECT_NO_THROW(result = a.net->send(dialed, Verb::Data, "one more", false));
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &old, nullptr);
  close(mute);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(a.logged("full for"), 2u);
}

TEST(Network, DataAndVetosTravelBothWaysInOrder) {
  Side a, b;
  const std::string port = free_port();
  const int listening = b.net->bind("127.0.0.1", port);
  const int dialed = a.net->dial("127.0.0.1", port);
  ASSERT_TRUE(listening && dialed);
  // Sent before any polling, these wait until the connection is up. Numbers run over both verbs:
  // the 20 texts take 1 to 20 and the veto 21, which is the number the acknowledgement brings back
  // below.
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

  // The listening side names no peer: with false as the last argument the send goes to the peer
  // heard from last, and the result is the number of peers it was sent to.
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
  // A dial gives a link before anything is connected, so a nonzero number is no sign that somebody
  // answers.
  ASSERT_NE(wrong, 0);
  a.net->send(wrong, Verb::Data, "lost", false);
  // There is no event to wait for when nothing should arrive, so the full half second is polled
  // before the checks.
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
  // Neither peer has sent anything yet, so the newest connection, p2, counts as the last. The veto
  // from p1 then moves that place to p1.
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
  // Holds the connection open while libzmq's own thread reads the bytes, as no side is polled
  // meanwhile.
  usleep(100000);
  close(fd);
}

// A raw TCP connection that speaks ZMTP 3.0 by hand (NULL security, as a DEALER), so it can
// send what libzmq would never send: frames without end.
struct RawZmtp {
  explicit RawZmtp(const std::string& port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    std::string greeting(64, '\0');
    greeting[0] = '\xff';
    greeting[9] = '\x7f';
    greeting[10] = 3;
    greeting.replace(12, 4, "NULL");
    std::string body = "\x05READY";
    body += '\x0b';
    body += "Socket-Type";
    body += std::string(3, '\0') + '\x06' + "DEALER";
    ok = ok && put(greeting + std::string("\x04") + static_cast<char>(body.size()) + body);
  }
  ~RawZmtp() { close(fd); }
  bool put(const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  int fd = -1;
  bool ok = false;
};

size_t resident_bytes() {
  std::ifstream f("/proc/self/statm");
  size_t pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// libzmq keeps an unfinished message whole, however many frames it has: a peer that never
// ends one is dropped once it sent more than a whole message may hold, and the good peer is
// served on.
TEST(Network, AMessageWithoutEndEndsItsConnection) {
  Side b, good;
  const std::string port = free_port();
  const int listening = b.net->bind("127.0.0.1", port);
  const int g = good.net->dial("127.0.0.1", port);
  ASSERT_TRUE(pump({&b, &good}, [&] { return b.net->peer_count(listening) == 1; }));
  RawZmtp attacker(port);
  ASSERT_TRUE(attacker.ok);
  // Frames are taken once the handshake is over: the listener's greeting and READY came.
  size_t heard = 0;
  ASSERT_TRUE(pump({&b}, [&] {
    char buf[256];
    ssize_t n = recv(attacker.fd, buf, sizeof buf, MSG_DONTWAIT);
    heard += n > 0 ? static_cast<size_t>(n) : 0;
    return heard > 64;
  }));
  settle({&b}, 50);
  std::string frames;
  for (int i = 0; i < 20000; ++i) frames += std::string("\x01\x01x", 3);  // "more", 1 byte
  const size_t before = resident_bytes();
  size_t sent = 0;
  while (sent < (64u << 20) && attacker.put(frames)) {
    sent += frames.size();
    good.net->send(g, Verb::Data, "good " + std::to_string(sent), false);
    settle({&b, &good}, 5);
  }
  ASSERT_TRUE(pump({&b}, [&] { return b.logged("make no whole message") == 1; }))
      << ::testing::PrintToString(b.log);
  EXPECT_LT(sent, 8u << 20) << "the connection should end long before";
  EXPECT_LT(resident_bytes(), before + (96u << 20));
  good.net->send(g, Verb::Data, "after", false);
  ASSERT_TRUE(
      pump({&b, &good}, [&] { return !b.got.empty() && b.got.back().msg.text == "after"; }));
}

// Whole messages that wait unread count as well: a peer that streams faster than they are
// handled is dropped while the listener is still busy with what came before, not once it has
// read everything that libzmq queued meanwhile.
TEST(Network, APeerFasterThanItsMessagesAreHandledIsDroppedMidRead) {
  Side b, fast;
  const std::string port = free_port();
  const int listening = b.net->bind("127.0.0.1", port);
  const int f = fast.net->dial("127.0.0.1", port);
  ASSERT_TRUE(pump({&b, &fast}, [&] { return b.net->peer_count(listening) == 1; }));
  constexpr int kSent = 5000;  // some 1.3 MB, five times the bound
  std::thread stream([&] {
    for (int i = 0; i < kSent; ++i) fast.net->send(f, Verb::Data, std::string(254, 'z'), false);
  });
  // Each message takes half a millisecond to handle, as a slow table would: the whole stream
  // takes 2.5 s to read, in one long read. Read to its end, nothing would be left unread.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (b.logged("wait unread") == 0 && std::chrono::steady_clock::now() < end)
    b.net->poll(
        5, [](const Inbound&) { std::this_thread::sleep_for(std::chrono::microseconds(500)); });
  stream.join();
  EXPECT_EQ(b.logged("wait unread"), 1u) << ::testing::PrintToString(b.log);
}

// Peers that come and go leave the list as they go: it holds the connected ones only, and a
// send to the last heard reaches the one still there.
TEST(Network, DepartedPeersLeaveTheList) {
  Side b, stays;
  const std::string port = free_port();
  const int listening = b.net->bind("127.0.0.1", port);
  const int s = stays.net->dial("127.0.0.1", port);
  stays.net->send(s, Verb::Data, "here", false);
  ASSERT_TRUE(pump({&b, &stays}, [&] { return b.got.size() == 1; }));
  for (int round = 0; round < 5; ++round) {
    std::vector<std::unique_ptr<Side>> brief;
    for (int i = 0; i < 20; ++i) {
      brief.push_back(std::make_unique<Side>());
      brief.back()->net->send(brief.back()->net->dial("127.0.0.1", port), Verb::Data, "hi", false);
    }
    const size_t want = b.got.size() + brief.size();
    ASSERT_TRUE(pump({&b}, [&] { return b.got.size() == want; }));
  }
  ASSERT_TRUE(pump({&b}, [&] { return b.net->peer_count(listening) == 1; }))
      << b.net->peer_count(listening);
  stays.net->send(s, Verb::Data, "still here", false);
  ASSERT_TRUE(pump({&b, &stays}, [&] { return b.got.back().msg.text == "still here"; }));
  EXPECT_EQ(b.net->send(listening, Verb::Data, "to all", true), 1);
  EXPECT_EQ(b.logged("peer gone"), 0u);
  ASSERT_TRUE(pump({&b, &stays}, [&] { return stays.got.size() == 1; }));
}

// Connections that stall cost one descriptor each up to the cap, then none: the gateway drops
// the rest at once instead of holding them until the descriptors run out.
TEST(Network, ConnectionsPastTheCapAreDropped) {
  NetworkOptions capped;
  capped.max_connections = 5;
  Side b(capped);
  const std::string port = free_port();
  b.net->bind("127.0.0.1", port);
  std::vector<int> stalled;
  for (int i = 0; i < 30; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    stalled.push_back(fd);
  }
  // The dropped ones see their connection end.
  auto ended = [&] {
    int n = 0;
    for (int fd : stalled) {
      char c;
      n += recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }
    return n;
  };
  ASSERT_TRUE(pump({&b}, [&] { return ended() == 25; })) << ended();
  settle({&b}, 200);
  EXPECT_EQ(ended(), 25);
  EXPECT_GE(b.logged("holds 5 at most"), 1u) << ::testing::PrintToString(b.log);
  for (int fd : stalled) close(fd);
}

// Processor time of a process, in clock ticks, from /proc.
long cpu_ticks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// With few descriptors, connections that stall neither run the gateway out of them nor make
// it spin: the cap follows the limit, and an accept that fails pauses listening.
TEST(Network, StalledConnectionsUnderALowDescriptorLimitCostNoSpin) {
  const std::string port = free_port();
  pid_t child = fork();
  if (child == 0) {
    rlimit rl{48, 48};
    setrlimit(RLIMIT_NOFILE, &rl);
    Network n(NetworkOptions{});
    if (n.bind("127.0.0.1", port) == 0) _exit(3);
    for (;;) n.poll(50, [](const Inbound&) {});
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{child};
  usleep(300000);
  std::vector<int> stalled;
  for (int i = 0; i < 100; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    stalled.push_back(fd);
  }
  const long before = cpu_ticks(child);
  usleep(2000000);
  const long used = cpu_ticks(child) - before;
  for (int fd : stalled) close(fd);
  // A spin takes all of the two seconds; a gateway at rest takes next to nothing of them.
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "ticks used in 2 s: " << used;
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
  // The dropped peer left the list: good and this one remain.
  const int fl = bad_frames.net->dial("127.0.0.1", port);
  ASSERT_TRUE(pump({&b, &bad_frames}, [&] { return b.net->peer_count(listening) == 2; }));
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

// A raw TCP connection to 127.0.0.1:port; its own port in `*local`.
int raw_connect(const std::string& port, std::string* local) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *local = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  return fd;
}

// libzmq reports an accepted connection by its descriptor alone, and closes one that sent
// bytes that are not ZMTP within microseconds; the next connection may take the descriptor
// before the gateway reads the report. The refusal then names an unknown address, never the
// connection that came after it.
TEST(Network, ARefusedPeerIsNeverNamedAfterTheConnectionThatTookItsDescriptor) {
  Side b;
  const std::string port = free_port();
  b.net->bind("127.0.0.1", port);
  // Nothing is polled until both came: the gateway reads the reports late.
  std::string bad_addr, good_addr;
  const int bad = raw_connect(port, &bad_addr);
  ASSERT_GE(bad, 0);
  const std::string junk = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(write(bad, junk.data(), junk.size()), ssize_t(junk.size()));
  usleep(100000);
  close(bad);
  usleep(50000);
  const int good = raw_connect(port, &good_addr);
  ASSERT_GE(good, 0);
  usleep(100000);
  ASSERT_TRUE(pump({&b}, [&] { return b.logged("closed connection from") >= 1; }));
  close(good);
  const std::string& line = b.log[b.log.size() - 1];
  EXPECT_EQ(line.find(good_addr), std::string::npos) << line;
  EXPECT_TRUE(line.find("from " + bad_addr + " on") != std::string::npos ||
              line.find("from unknown address on tcp://127.0.0.1:" + port) != std::string::npos)
      << line;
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
  // A close with goodbye reads as one, not as a fault; the peer left the list with it.
  EXPECT_EQ(b.logged(": the peer left"), 1u) << ::testing::PrintToString(b.log);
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
  EXPECT_EQ(b.logged(": silent for three heartbeats"), 1u) << ::testing::PrintToString(b.log);
  // The close takes the peer off the list at once: nothing is sent to it.
  EXPECT_EQ(b.net->peer_count(listening), 0u);
  EXPECT_EQ(b.net->send(listening, Verb::Data, "to the silent", false), 0);
  EXPECT_EQ(b.logged("no peer on"), 1u);
}

TEST(CurveKeys, FilesAreCheckedBeforeUse) {
  KeyDir d;
  const std::string pub = d.pair("a");
  std::string err;
  // The comment and the empty line are passed over. In the next check the key has no address and
  // therefore serves for whatever server is asked about.
  EXPECT_EQ(d.keys("a", d.peers("p", {"# trusted", pub + " 10.0.0.2:5555", ""})).public_key, pub);
  EXPECT_EQ(d.keys("a", d.peers("p", {pub})).server_key_for("any:1"), pub);

  struct Case {
    std::vector<std::string> peer_lines;
    const char* error;
  };
  // The last case begins with a valid key, so it is the word after the address that gets the line
  // refused.
  for (const Case& c : std::vector<Case>{{{}, "lists no peer"},
                                         {{"short"}, ":1: not a public key"},
                                         {{pub + " host:1 extra"}, ":1: not a public key"}}) {
    EXPECT_FALSE(read_curve_keys((d.dir / "a").string(), d.peers("p", c.peer_lines), &err));
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
  // Adds group read to the owner's rights. The same file was read without trouble above, so the
  // refusal comes from this change; checks that need the file accepted have to stay before it.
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
  // b lists a alone. In turn a lists b, since a dialing side needs the server's key, and ties that
  // key to the address it will dial.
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
  // Lines are counted exactly below, so a late repeat gets 300 ms to show up.
  settle({&a, &b}, 300);
  EXPECT_EQ(b.logged("public key " + m_pub + " is not among the known peers"), 1u)
      << ::testing::PrintToString(b.log);
  // One for m, whose key is unknown to b, and one for plain, which uses no keys.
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
  // Nothing has to answer there: the dial gives a link because a key is listed for that address.
  EXPECT_NE(a.net->dial("10.0.0.2", "1"), 0);
  // Both keys are tied to other addresses and neither serves as a general one, so no link is made.
  EXPECT_EQ(a.net->dial("10.0.0.4", "1"), 0);
  EXPECT_EQ(a.logged("no public key listed"), 1u);
}

}  // namespace
}  // namespace kvgw
