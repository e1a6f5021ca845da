#include "tools/gateway/tcpip_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/dbf_format.h"
#include "base/dbf_table.h"
#include "comm/message_table.h"
#include "kv.h"
#include "platform/console.h"
#include "runtime/shared_files.h"
#include "runtime/shared_tables.h"
#include "tools/gateway/network.h"

namespace kvgw {
namespace {

namespace fs = std::filesystem;

// A shared directory with fresh tables, the gateway's server on it, and KV2.DBF's whole-file
// lock taken through a handle of the test's own, as another process's append takes it.
class TcpipServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kvgw_tcpip_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    messages_ = kv::shared_path(dir_.string(), kv::shared::kMessageFile);
    ASSERT_TRUE(kv::DbfTable::create(kv::shared_path(dir_.string(), kv::shared::kServerFile),
                                     kv::shared::dbf_fields(kv::shared::kServerFields)));
    ASSERT_TRUE(
        kv::DbfTable::create(messages_, kv::shared::dbf_fields(kv::shared::kMessageFields)));
    kv::platform::console_capture([this](std::string_view l) {
      console_.emplace_back(l);
      ++refusals_;
    });
    server_ = std::make_unique<TcpipServer>(dir_.string(),
                                            [this](const std::string& l) { log_.push_back(l); });
    fd_ = open(messages_.c_str(), O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    close(fd_);
    server_.reset();
    kv::platform::console_capture(nullptr);
    kv::reset_process();
    fs::remove_all(dir_);
  }
  void lock(bool on) {
    struct flock whole {};
    whole.l_type = on ? F_WRLCK : F_UNLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = kv::dbf::kLockBase;
    whole.l_len = kv::dbf::kLockSpan;
    ASSERT_EQ(fcntl(fd_, F_OFD_SETLK, &whole), 0);
  }
  // Holds KV2.DBF as another program's exclusive open does: opens of it are sharing violations.
  void hold_exclusively(bool on) {
    struct flock share {};
    share.l_type = on ? F_WRLCK : F_UNLCK;
    share.l_whence = SEEK_SET;
    share.l_start = kv::dbf::kShareByte;
    share.l_len = 1;
    ASSERT_EQ(fcntl(fd_, F_OFD_SETLK, &share), 0);
  }
  // The message records as "OP_CODE|KV_R1|KV_R2|KV_R3", trimmed.
  std::vector<std::string> records() {
    std::vector<std::string> out;
    if (kv::DbfTable::open(messages_) == 0) return out;
    kv::DbfTable* t = kv::DbfTable::selected();
    for (int64_t n = 1; n <= t->count(); ++n) {
      t->go(n);
      std::string r;
      for (size_t f = 1; f <= 4; ++f) (r += f > 1 ? "|" : "") += kv::trim(t->field(f));
      out.push_back(r);
    }
    t->close();
    return out;
  }
  // Appends a message record: OP_CODE, KV_R1, KV_R2, KV_R3, KV_R4.
  void append(const std::vector<std::string>& fields) {
    ASSERT_NE(kv::DbfTable::open(messages_), 0);
    kv::DbfTable* t = kv::DbfTable::selected();
    std::vector<kv::FieldText> values;
    for (size_t i = 0; i < fields.size(); ++i) values.push_back({i + 1, fields[i]});
    EXPECT_TRUE(t->append(values));
    t->close();
  }
  // The numbers of the records marked deleted.
  std::vector<int64_t> deleted() {
    std::vector<int64_t> out;
    if (kv::DbfTable::open(messages_) == 0) return out;
    kv::DbfTable* t = kv::DbfTable::selected();
    for (int64_t n = 1; n <= t->count(); ++n) {
      t->go(n);
      if (t->deleted()) out.push_back(n);
    }
    t->close();
    return out;
  }
  size_t logged(const std::string& part) const {
    size_t n = 0;
    for (const std::string& l : log_) n += l.find(part) != std::string::npos;
    return n;
  }

  fs::path dir_;
  std::string messages_;
  std::unique_ptr<TcpipServer> server_;
  std::vector<std::string> log_, console_;
  std::atomic<int> refusals_{0};  // console lines, as another thread may read them
  // Stays -1 when SetUp stops early, so TearDown's close fails harmlessly instead of closing a
  // foreign descriptor.
  int fd_ = -1;
};

TEST_F(TcpipServerTest, ADeliveryALockKeptOutIsWrittenOnceTheLockGoes) {
  lock(true);
  std::thread release([this] {
    // The lock goes once a try was refused, however long a loaded machine makes that take.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (refusals_ == 0 && std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock(false);
  });
  server_->deliver_data("B", "hello");
  release.join();
  EXPECT_EQ(records(), std::vector<std::string>{"3|TCPIP|B|hello"});
  EXPECT_GE(console_.size(), 1u) << "each refusal says \"Lock Process Failed\"";
  EXPECT_EQ(logged("could not write a delivery"), 0u);
}

TEST_F(TcpipServerTest, ADeliveryThatStaysLockedOutIsLoggedAsLost) {
  lock(true);
  server_->deliver_value("B", "PING");
  EXPECT_EQ(logged("could not write a delivery to B: the message table stayed locked"), 1u);
  lock(false);
  EXPECT_EQ(records(), std::vector<std::string>{});
}

// Another program holding the table exclusively for half a second delays a delivery, as a lock
// does, and ends nothing: the opens refused meanwhile cost one line, and one when it is over.
TEST_F(TcpipServerTest, ATableHeldExclusivelyForAMomentIsRiddenOut) {
  hold_exclusively(true);
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    hold_exclusively(false);
  });
  server_->deliver_data("B", "hello");
  release.join();
  server_->deliver_value("B", "PING");
  EXPECT_EQ(records(), (std::vector<std::string>{"3|TCPIP|B|hello", "2|TCPIP|B|PING"}));
  EXPECT_EQ(logged("waiting: "), 1u) << ::testing::PrintToString(log_);
  EXPECT_EQ(logged("DOS Error 32"), 1u) << ::testing::PrintToString(log_);
  EXPECT_EQ(logged("lost a delivery"), 0u);
}

// The gateway registers while another program holds KV1.DBF for a moment: it tries again, and
// programs that look TCPIP up there find it.
TEST_F(TcpipServerTest, RegistersOnceTheServerTableIsFreeAgain) {
  server_.reset();
  kv::reset_process();
  kv::platform::console_capture([this](std::string_view l) { console_.emplace_back(l); });
  const std::string servers = kv::shared_path(dir_.string(), kv::shared::kServerFile);
  const int held = open(servers.c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  struct flock share {};
  share.l_type = F_WRLCK;
  share.l_whence = SEEK_SET;
  share.l_start = kv::dbf::kShareByte;
  share.l_len = 1;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &share), 0);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(held);
  });
  server_ = std::make_unique<TcpipServer>(dir_.string(),
                                          [this](const std::string& l) { log_.push_back(l); });
  release.join();
  int tcpip = 0;
  ASSERT_NE(kv::DbfTable::open(servers), 0);
  kv::DbfTable* t = kv::DbfTable::selected();
  for (int64_t n = 1; n <= t->count(); ++n) {
    t->go(n);
    tcpip += kv::trim(t->field(1)) == "TCPIP";
  }
  t->close();
  EXPECT_EQ(tcpip, 2) << "one from the fixture's server, one from this one";
  EXPECT_EQ(logged("waiting: "), 1u) << ::testing::PrintToString(log_);
  EXPECT_EQ(logged("not registered"), 0u);
}

// The server takes what follows its position in passes over the table and leaves some records
// to the framework's message check: either way the records are handled in the table's order.
// A connect request comes before what its program sends, a value that is no request is the
// check's to report, records for another server or of a connection it does not know are left
// alone, and what the vetos would take is deleted.
TEST_F(TcpipServerTest, RecordsAreHandledInTheTablesOrderHoweverTheyAreRead) {
  const std::vector<std::vector<std::string>> table = {
      {"2", "X", "OTHER", "before the start", "1"},  // 1: the position the journal kept
      {"1", "A", "PEER", "0", "TCPIP"},              // 2: A connects; its id is 2
      {"3", "A", "TCPIP", "a", "2"},                 // 3: a text of A's
      {"2", "A", "TCPIP", "senddata", "2"},          // 4: takes "a"; refused, no link
      {"2", "A", "TCPIP", "C", "2"},                 // 5: no request: the check reports it
      {"3", "A", "OTHER", "z", "2"},                 // 6: for another server
      {"3", "A", "TCPIP", "b", "99"},                // 7: a connection TCPIP does not know
      {"3", "A", "TCPIP", "c", "2"},                 // 8, 9: texts kept for the next request
      {"3", "A", "TCPIP", "d", "2"},
      {"2", "A", "TCPIP", "MULTISENDON", "2"},  // 10: a switch, which takes no texts
  };
  for (const auto& r : table) append(r);
  Network net(NetworkOptions{});
  Relay relay(net, *server_, [this](const std::string& l) { log_.push_back(l); });
  server_->attach(&relay);
  server_->restore({{"P", "1"}});
  int turns = 0;
  server_->run([&](int) {
    if (++turns == 40) server_->stop();
  });
  std::vector<std::string> lines;
  for (const std::string& l : log_)
    if (l.find(" A") != std::string::npos) lines.push_back(l);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "accepted A",
                       "refused SENDDATA from A: no link (CONNECT or BIND first)",
                       "ignored \"C\" from A: not a request",
                   }));
  EXPECT_EQ(relay.queued_texts("A"), 2u) << "c and d; b came on no connection of TCPIP's";
  EXPECT_EQ(deleted(), (std::vector<int64_t>{3, 4, 5, 8, 9, 10}));
}

// The mark taken before a delivery, with the table left open by the ones before it in the same
// batch or not, is past every record the gateway wrote before: after a restart only the
// delivery that followed it counts as found, and another program's records never do.
TEST_F(TcpipServerTest, AMarkIsPastEveryEarlierDeliveryInABatchOrNot) {
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "in a batch" : "alone");
    std::optional<kv::message_table::RequestBatch> deliveries;
    if (batch) deliveries.emplace();
    ASSERT_TRUE(server_->deliver_data("B", "one"));
    const int64_t mark = server_->mark();
    EXPECT_FALSE(server_->written_since(mark)) << "the delivery before the mark";
    append({"2", "C", "D", "another program's", "1"});
    EXPECT_FALSE(server_->written_since(mark)) << "another program's record";
    ASSERT_TRUE(server_->deliver_value("B", "DATA_ARRIVAL"));
    EXPECT_TRUE(server_->written_since(mark));
  }
}

// Changes of the table in a row that bring this server nothing (here a program deleting a
// record, again and again, as one working through a backlog does) rest its watch for a moment,
// with no descriptor to wait on that would be ready at once; a request written meanwhile is
// still taken, and the watch is set again.
TEST_F(TcpipServerTest, ChangesThatBringNothingRestTheWatchAndARequestIsStillTaken) {
  append({"2", "X", "OTHER", "before the start", "1"});
  append({"1", "A", "PEER", "0", "TCPIP"});
  Network net(NetworkOptions{});
  Relay relay(net, *server_, [this](const std::string& l) { log_.push_back(l); });
  server_->attach(&relay);
  server_->restore({{"P", "1"}});
  unsigned char h[kv::dbf::kHeaderSize];
  ASSERT_EQ(pread(fd_, h, sizeof h, 0), ssize_t(sizeof h));
  const off_t first_record = h[kv::dbf::kOffHeaderLength] | h[kv::dbf::kOffHeaderLength + 1] << 8;
  enum { kIdle, kResting, kTaking, kDone } phase = kIdle;
  int changes = 0;
  bool watched_again = false;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  server_->run([&](int wait) {
    if (std::chrono::steady_clock::now() > bound) server_->stop();
    if (phase == kIdle && server_->wait_handle() < 0) {
      phase = kResting;
    } else if (phase == kIdle && wait > 1) {
      // Waiting on the watch: a change comes that brings nothing.
      ASSERT_EQ(pwrite(fd_, ++changes % 2 ? "*" : " ", 1, first_record), 1);
    }
    if (phase == kResting) {
      EXPECT_GE(wait, 1) << "a resting turn still waits for the network";
      append({"3", "A", "TCPIP", "a", "2"});
      phase = kTaking;
    } else if (phase == kTaking && relay.queued_texts("A") == 1) {
      phase = kDone;
    } else if (phase == kDone && server_->wait_handle() >= 0) {
      watched_again = true;
      server_->stop();
    }
  });
  EXPECT_EQ(phase, kDone);
  EXPECT_LE(changes, 5) << "rests after a few";
  EXPECT_TRUE(watched_again);
  EXPECT_EQ(relay.queued_texts("A"), 1u);
}

}  // namespace
}  // namespace kvgw
