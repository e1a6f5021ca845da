// The connection protocol between two processes at level 2, each figure beside the bare system
// calls the same work needs, measured in the same run:
//   RoundTrip: this process sends the value PING (KV_CSV) to a server in a second process,
//     whose veto answers PONG; this process polls (KV_CVSER) until the answer is handled.
//   RoundTripOneProcess: the same exchange between two servers of this process, the active server
//     switched between them: the pure work, without one process waiting to notice the other.
//   BareRoundTrip: the system calls of that exchange's two appends and two polls made straight
//     (open, share lock, header read, record read or lock-write-unlock, close), opened as the
//     table opens its file.
//   BareRoundTripTwoProcesses: those bare calls between two processes that poll for each other's
//     record, as RoundTrip's do: what the handoff and two processes on one file cost even bare.
//   IdleCheck: one message check with nothing new (KV_CVSER).
//   BareIdleCheck: what it makes of the system: open, share lock, header read, size, close.
// Other ways two processes can pass a message of a record's size back and forth, as yardsticks:
//   UnixSocketRoundTrip: a pair of connected Unix sockets, each side waiting in a read;
//   UnixSocketPollingRoundTrip: the same, each side polling without waiting, as the servers do;
//   SqliteWalRoundTrip (when SQLite is there): a table of a SQLite database in WAL mode used as a
//     mailbox, each side inserting for the other and polling for the rows after its last.
// The directory is KV_BENCH_DIR, or the system's temporary directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#ifdef KV_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include "base/dbf_format.h"
#include "base/dbf_table.h"
#include "bench/support/shared_dir.h"
#include "comm/message_table.h"
#include "kv.h"
#include "runtime/shared_files.h"
#include "runtime/shared_tables.h"

namespace {

namespace fs = std::filesystem;
using kv::Value;

fs::path fresh_dir() { return kv::bench::fresh_shared_dir("kv_protocol_bench"); }

void modes(int flag3) { kv::process().publics.set("KV_FLAG3", Value(flag3)); }

// Adds a server at level 2 with a receive veto (which accepts) and one veto, and makes its first
// poll. The veto's code is registered under the veto's name with the prefix B_.
void add_server(const char* name, const char* veto, kv::ProcFn veto_code) {
  kv::KV_NEWSERVER(Value(name), Value("BENCH"), Value("0"));
  kv::process().procedures.add("B_RECEIVE", [](kv::Args) {
    if (kv::KV_RTCON().logical_or(false)) kv::KV_ACCCON();
    return Value();
  });
  const std::string code = std::string("B_") + veto;
  kv::process().procedures.add(code, std::move(veto_code));
  kv::process().publics.set("KV_FLAG", Value(4));
  modes(3);
  for (const char* v : {"RECEIVE", veto}) {
    kv::KV_NEWVETO(Value(v));
    kv::KV_NEWCIRCUIT(Value("C"));
    kv::KV_NEWBRANCH(Value("B"));
    kv::KV_NRESIS(Value(v));
  }
  kv::KV_NEWR(Value("B_RECEIVE()"), Value("Circuits\\C\\B\\RECEIVE"));
  kv::KV_NEWR(Value(code + "()"), Value(std::string("Circuits\\C\\B\\") + veto));
  kv::KV_RECVETO(Value("RECEIVE"));
  modes(0);
  kv::KV_CVSER();  // the first poll
}

// A framework of its own at level 2 on the directory, with one such server.
void define_server(const fs::path& dir, const char* name, const char* veto, kv::ProcFn veto_code) {
  kv::reset_process();
  kv::KV_ON();
  kv::KV_SVSL(Value("2"));
  kv::KV_SVSP(Value(dir.string()));
  add_server(name, veto, std::move(veto_code));
}

// The active server (A) connects to B.
void connect_to_b() {
  modes(4);
  kv::KV_NEWCONNECTION(Value("TO_B"));
  kv::KV_CONSET(Value("A"), Value(5));
  kv::KV_CONSERVER(Value("B"));
  modes(0);
  kv::KV_SCC(Value("A"), Value(""), Value(""), Value(""));
  kv::KV_CCONNECT();
}

int g_answers = 0;

// Sends a value again while a refused lock keeps it out of the table: the other process's
// record lock on a message it deletes refuses the whole-file lock of an append.
void send_value(const char* value) {
  for (;;) {
    uint64_t before = kv::message_table::unwritten_requests();
    kv::KV_CSV(Value(value));
    if (kv::message_table::unwritten_requests() == before) return;
  }
}

void BM_RoundTrip(benchmark::State& state) {
  fs::path dir = fresh_dir();
  pid_t answerer = fork();
  if (answerer == 0) {
    define_server(dir, "B", "PING", [](kv::Args) {
      send_value("PONG");
      return Value();
    });
    for (;;) kv::KV_CVSER();  // the message check of every turn, until killed
  }
  usleep(200000);  // B's first poll comes before A's connect request
  define_server(dir, "A", "PONG", [](kv::Args) {
    ++g_answers;
    return Value();
  });
  connect_to_b();
  // Answers come only once B has accepted: send until one comes back.
  for (int tries = 0; g_answers == 0 && tries < 2000; ++tries) {
    send_value("PING");
    for (int i = 0; i < 50 && g_answers == 0; ++i) kv::KV_CVSER();
    usleep(1000);
  }
  if (g_answers == 0) state.SkipWithError("no answer from the second process");
  for (int i = 0; i < 1000; ++i) kv::KV_CVSER();  // catch up with the table
  for (auto _ : state) {
    int want = g_answers + 1;
    send_value("PING");
    while (g_answers < want) kv::KV_CVSER();
  }
  state.SetItemsProcessed(state.iterations());
  kill(answerer, SIGKILL);
  waitpid(answerer, nullptr, 0);
  kv::reset_process();
  fs::remove_all(dir);
}
BENCHMARK(BM_RoundTrip)->UseRealTime()->MinTime(2.0);

// The same exchange with both servers in this process, switching the active server: the work of
// a round trip without the handoff between two processes. Each server checks until it has read
// every record there is, as its firing loop would turn by turn.
void BM_RoundTripOneProcess(benchmark::State& state) {
  fs::path dir = fresh_dir();
  kv::reset_process();
  kv::KV_ON();
  kv::KV_SVSL(Value("2"));
  kv::KV_SVSP(Value(dir.string()));
  add_server("B", "PING", [](kv::Args) {
    send_value("PONG");
    return Value();
  });
  const int64_t b = kv::active_server();
  add_server("A", "PONG", [](kv::Args) {
    ++g_answers;
    return Value();
  });
  const int64_t a = kv::active_server();
  connect_to_b();
  // Both read up to the end of the table; B takes the connect request and accepts.
  auto catch_up = [](int64_t server) {
    kv::set_active_server(server);
    kv::KV_OVFILE(Value(kv::shared::kMessageFile));
    int64_t count = kv::shared_table() ? kv::shared_table()->count() : 0;
    kv::KV_CVFILE();
    while (kv::server_field(kv::srv::kLastMessage).int_or(0) < count) kv::KV_CVSER();
  };
  catch_up(b);
  catch_up(a);
  // The targets are the process's: B's accept made them A. From now on each handled message
  // makes its sender the target, as between two processes.
  kv::sysmem(kv::sm::kTargets) = Value::list_of({Value("B")});
  send_value("PING");
  catch_up(b);
  catch_up(a);
  if (g_answers == 0) state.SkipWithError("B does not answer");
  for (auto _ : state) {
    int want = g_answers + 1;
    kv::set_active_server(a);
    send_value("PING");
    kv::set_active_server(b);
    kv::KV_CVSER();  // its own answer of the turn before
    kv::KV_CVSER();  // the PING, answered at once
    kv::set_active_server(a);
    kv::KV_CVSER();  // its own PING
    kv::KV_CVSER();  // the answer
    if (g_answers != want) state.SkipWithError("the answer did not come");
  }
  state.SetItemsProcessed(state.iterations());
  kv::reset_process();
  fs::remove_all(dir);
}
BENCHMARK(BM_RoundTripOneProcess)->UseRealTime();

bool lock(int fd, short type, off_t at, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = len;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

struct Bare {
  std::string path;
  char header[32], desc[4096], rec[512], count[4];
  std::string record = std::string(1 + 1 + 30 + 30 + 254 + 30 + 5, ' ');
  size_t hlen = 0;

  int open_table() {
    // As the table's own open: reads leave the access time alone.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOATIME);
    lock(fd, F_RDLCK, kv::dbf::kShareByte, 1);
    pread(fd, header, sizeof header, 0);
    hlen = static_cast<uint8_t>(header[8]) | (static_cast<uint8_t>(header[9]) << 8);
    pread(fd, desc, hlen - 32, 32);
    struct stat st {};
    fstat(fd, &st);
    return fd;
  }
  // A poll that reads one record.
  void poll_one() {
    int fd = open_table();
    pread(fd, rec, record.size(), static_cast<off_t>(hlen));
    close(fd);
  }
  // A poll that reads record `want` once the count shows it; whether it did.
  bool poll(uint32_t want) {
    int fd = open_table();
    uint32_t n;
    std::memcpy(&n, header + 4, 4);
    if (n >= want)
      pread(fd, rec, record.size(), static_cast<off_t>(hlen + (want - 1) * record.size()));
    close(fd);
    return n >= want;
  }
  void append() {
    int fd = open_table();
    lock(fd, F_WRLCK, kv::dbf::kLockBase, kv::dbf::kLockSpan);
    pread(fd, count, 4, 4);
    uint32_t n;
    std::memcpy(&n, count, 4);
    pwrite(fd, record.data(), record.size(), static_cast<off_t>(hlen + n * record.size()));
    ++n;
    std::memcpy(count, &n, 4);
    pwrite(fd, count, 4, 4);
    lock(fd, F_UNLCK, kv::dbf::kLockBase, kv::dbf::kLockSpan);
    close(fd);
  }
};

void BM_BareRoundTrip(benchmark::State& state) {
  fs::path dir = fresh_dir();
  Bare bare;
  bare.path = (dir / kv::shared::kMessageFile).string();
  bare.append();  // a record to read
  for (auto _ : state) {
    bare.append();
    bare.poll_one();
    bare.append();
    bare.poll_one();
  }
  state.SetItemsProcessed(state.iterations());
  fs::remove_all(dir);
}
BENCHMARK(BM_BareRoundTrip)->UseRealTime();

// The bare calls between two processes, each polling until the other's record shows, as the
// framework's two processes do: the bare figure of the handoff and of two processes working on
// one file at once.
void BM_BareRoundTripTwoProcesses(benchmark::State& state) {
  fs::path dir = fresh_dir();
  Bare bare;
  bare.path = (dir / kv::shared::kMessageFile).string();
  pid_t answerer = fork();
  if (answerer == 0) {
    for (uint32_t want = 1;; want += 2) {  // answers every request, until killed
      while (!bare.poll(want)) {
      }
      bare.append();
    }
  }
  uint32_t want = 0;
  for (auto _ : state) {
    bare.append();
    want += 2;
    while (!bare.poll(want)) {
    }
  }
  state.SetItemsProcessed(state.iterations());
  kill(answerer, SIGKILL);
  waitpid(answerer, nullptr, 0);
  fs::remove_all(dir);
}
BENCHMARK(BM_BareRoundTripTwoProcesses)->UseRealTime();

// A message of a record's size each way, between this process and a forked echo.
constexpr size_t kMessageSize = 352;

void socket_round_trips(benchmark::State& state, bool polling) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return state.SkipWithError("socketpair");
  // Reads exactly one message, waiting in the read or polling without waiting.
  auto take = [polling](int fd, char* buf) {
    size_t got = 0;
    while (got < kMessageSize) {
      ssize_t n = recv(fd, buf + got, kMessageSize - got, polling ? MSG_DONTWAIT : 0);
      if (n > 0) got += static_cast<size_t>(n);
      if (n == 0) return false;
    }
    return true;
  };
  pid_t echo = fork();
  if (echo == 0) {
    close(fds[0]);
    char buf[kMessageSize];
    while (take(fds[1], buf)) send(fds[1], buf, kMessageSize, 0);
    _exit(0);
  }
  close(fds[1]);
  char buf[kMessageSize] = {};
  for (auto _ : state) {
    send(fds[0], buf, kMessageSize, 0);
    take(fds[0], buf);
  }
  state.SetItemsProcessed(state.iterations());
  close(fds[0]);
  waitpid(echo, nullptr, 0);
}

void BM_UnixSocketRoundTrip(benchmark::State& state) { socket_round_trips(state, false); }
BENCHMARK(BM_UnixSocketRoundTrip)->UseRealTime();
void BM_UnixSocketPollingRoundTrip(benchmark::State& state) { socket_round_trips(state, true); }
BENCHMARK(BM_UnixSocketPollingRoundTrip)->UseRealTime();

#ifdef KV_BENCH_SQLITE
// One side of the SQLite mailbox: posts rows for the other side and polls for its own.
struct Mailbox {
  sqlite3* db = nullptr;
  sqlite3_stmt* post = nullptr;
  sqlite3_stmt* poll = nullptr;
  int64_t last = 0;
  int me = 0;

  bool open(const std::string& path, int side) {
    me = side;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_busy_timeout(db, 1000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS box(id INTEGER PRIMARY KEY, dest INT, body TEXT)",
                 nullptr, nullptr, nullptr);
    return sqlite3_prepare_v2(db, "INSERT INTO box(dest, body) VALUES(?, ?)", -1, &post, nullptr) ==
               SQLITE_OK &&
           sqlite3_prepare_v2(db, "SELECT id FROM box WHERE id > ? AND dest = ? LIMIT 1", -1, &poll,
                              nullptr) == SQLITE_OK;
  }
  void send(const std::string& body) {
    sqlite3_bind_int(post, 1, 1 - me);
    sqlite3_bind_text(post, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    sqlite3_step(post);
    sqlite3_reset(post);
  }
  // Whether a row for this side came; moves past it.
  bool receive() {
    sqlite3_bind_int64(poll, 1, last);
    sqlite3_bind_int(poll, 2, me);
    bool got = sqlite3_step(poll) == SQLITE_ROW;
    if (got) last = sqlite3_column_int64(poll, 0);
    sqlite3_reset(poll);
    return got;
  }
  ~Mailbox() {
    sqlite3_finalize(post);
    sqlite3_finalize(poll);
    sqlite3_close(db);
  }
};

void BM_SqliteWalRoundTrip(benchmark::State& state) {
  fs::path dir = fresh_dir();
  const std::string path = (dir / "mailbox.db").string();
  const std::string body(kMessageSize, 'x');
  {
    Mailbox init;
    if (!init.open(path, 0)) return state.SkipWithError("sqlite");
  }
  pid_t echo = fork();
  if (echo == 0) {
    Mailbox b;
    if (!b.open(path, 1)) _exit(1);
    for (;;) {  // answers every row, until killed
      while (!b.receive()) {
      }
      b.send(body);
    }
  }
  {
    Mailbox a;
    if (!a.open(path, 0)) return state.SkipWithError("sqlite");
    for (auto _ : state) {
      a.send(body);
      while (!a.receive()) {
      }
    }
    state.SetItemsProcessed(state.iterations());
  }
  kill(echo, SIGKILL);
  waitpid(echo, nullptr, 0);
  fs::remove_all(dir);
}
BENCHMARK(BM_SqliteWalRoundTrip)->UseRealTime();
#endif

void BM_IdleCheck(benchmark::State& state) {
  fs::path dir = fresh_dir();
  define_server(dir, "A", "PONG", [](kv::Args) { return Value(); });
  for (auto _ : state) kv::KV_CVSER();
  kv::reset_process();
  fs::remove_all(dir);
}
BENCHMARK(BM_IdleCheck);

void BM_BareIdleCheck(benchmark::State& state) {
  fs::path dir = fresh_dir();
  Bare bare;
  bare.path = (dir / kv::shared::kMessageFile).string();
  for (auto _ : state) close(bare.open_table());
  fs::remove_all(dir);
}
BENCHMARK(BM_BareIdleCheck);

}  // namespace
