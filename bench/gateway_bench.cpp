// The gateways' cost per message: DATA from one gateway's relay through ZeroMQ on loopback to
// the other's delivery (messages per second), the round trip of a VETO answered by a VETO
// (median and 99th percentile), and beside them the level-2 hop alone: a value written to the
// message table of one directory and handled by the target's message check. That directory is
// KV_BENCH_DIR, or the system's temporary directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/shared_dir.h"
#include "kv.h"
#include "tests/tools/gateway/free_port.h"
#include "tools/gateway/journal.h"
#include "tools/gateway/relay.h"

namespace {

using kvgw::testing::free_port;

struct Counter : kvgw::LocalSide {
  bool deliver_data(const std::string&, const std::string&) override {
    ++data;
    return true;
  }
  bool deliver_value(const std::string&, const std::string& v) override {
    if (v != kvgw::kDataArrival) ++values;
    return true;
  }
  size_t data = 0, values = 0;
};

struct Pair {
  Pair()
      : na(kvgw::NetworkOptions{}),
        nb(kvgw::NetworkOptions{}),
        ra(na, pa, nullptr),
        rb(nb, pb, nullptr) {
    const std::string port = free_port();
    for (const char* t : {"127.0.0.1", port.c_str()}) rb.data("B", t);
    rb.request("B", "BIND");
    for (const char* t : {"127.0.0.1", port.c_str()}) ra.data("A", t);
    ra.request("A", "CONNECT");
    ra.data("A", "HI");
    ra.request("A", "SENDVETO");
    pump([&] { return pb.values == 1; });
    pb.values = 0;
  }
  // Polls both sides until `done`; false after ten seconds (a message lost).
  template <typename Done>
  bool pump(Done done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      nb.poll(0, rb);
      rb.tick();
      na.poll(0, ra);
      ra.tick();
    }
    return true;
  }
  kvgw::Network na, nb;
  Counter pa, pb;
  kvgw::Relay ra, rb;
};

void BM_GatewayDataThroughput(benchmark::State& state) {
  Pair p;
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  constexpr size_t kBatch = 1000;
  for (auto _ : state) {
    const size_t want = p.pb.data + kBatch;
    for (size_t i = 0; i < kBatch; ++i) {
      p.ra.data("A", text);
      p.ra.request("A", "SENDDATA");
      if (i % 100 == 99) {
        p.nb.poll(0, p.rb);
        p.na.poll(0, p.ra);
        p.ra.tick();
      }
    }
    if (!p.pump([&] { return p.pb.data >= want; })) {
      state.SkipWithError("a message was lost");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_GatewayDataThroughput)->Arg(16)->Arg(254)->Unit(benchmark::kMillisecond);

void BM_GatewayRoundTrip(benchmark::State& state) {
  Pair p;
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const size_t want = p.pa.values + 1;
    p.ra.data("A", "PING");
    p.ra.request("A", "SENDVETO");
    if (!p.pump([&] { return p.pb.values >= want; })) break;
    p.rb.data("B", "PONG");
    p.rb.request("B", "SENDVETO");
    if (!p.pump([&] { return p.pa.values >= want; })) break;
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (us.size() < static_cast<size_t>(state.iterations())) {
    state.SkipWithError("a message was lost");
    return;
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
BENCHMARK(BM_GatewayRoundTrip)->Iterations(5000);

size_t resident_bytes() {
  std::ifstream f("/proc/self/statm");
  size_t pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// What a gateway holds for 10,000 messages its peer has not acknowledged (nobody listens at
// the address dialed): resident memory it grew by, and its journal's size.
void BM_GatewayOutbox10k(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = kv::bench::fresh_shared_dir("kv-bench-outbox");
  const std::string text(254, 'x');
  for (auto _ : state) {
    kvgw::Journal journal;
    std::vector<kvgw::Record> none;
    std::string err;
    if (!journal.open((dir / "kvgateway.journal").string(), &none, &err)) {
      state.SkipWithError(err.c_str());
      break;
    }
    kvgw::Network net(kvgw::NetworkOptions{});
    Counter programs;
    kvgw::Relay relay(net, programs, nullptr, &journal);
    const size_t before = resident_bytes();
    for (const std::string& t : {std::string("127.0.0.1"), free_port()}) relay.data("A", t);
    relay.request("A", "CONNECT");
    for (int i = 0; i < 10000; ++i) {
      relay.data("A", text);
      relay.request("A", "SENDDATA");
      if (i % 100 == 99) journal.commit();
    }
    journal.commit();
    state.counters["kept"] = static_cast<double>(relay.kept());
    state.counters["resident_MB"] =
        static_cast<double>(resident_bytes() - before) / (1024.0 * 1024.0);
    state.counters["journal_MB"] =
        static_cast<double>(fs::file_size(dir / "kvgateway.journal")) / (1024.0 * 1024.0);
    fs::remove(dir / "kvgateway.journal");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_GatewayOutbox10k)->Iterations(1)->Unit(benchmark::kMillisecond);

// Two servers of one process at level 2 on one directory: A sends the value NOP to B, B's
// message check handles it (receive veto, then the veto NOP). One level-2 hop per iteration.
void BM_Level2Hop(benchmark::State& state) {
  namespace fs = std::filesystem;
  using kv::Value;
  const fs::path dir = kv::bench::fresh_shared_dir("kv-bench-l2");

  kv::reset_process();
  kv::KV_ON();
  kv::KV_SVSL(Value("2"));
  kv::KV_SVSP(Value(dir.string()));
  size_t handled = 0;
  kv::process().procedures.add("BENCH_ACCEPT", [](kv::Args) -> Value {
    if (kv::KV_RTCON().logical_or(false)) kv::KV_ACCCON();
    return Value();
  });
  kv::process().procedures.add("BENCH_NOP", [&](kv::Args) -> Value {
    ++handled;
    return Value();
  });
  auto modes = [](int a, int b, int c) {
    kv::process().publics.set("KV_FLAG", Value(a));
    kv::process().publics.set("KV_FLAG2", Value(b));
    kv::process().publics.set("KV_FLAG3", Value(c));
  };
  kv::KV_NEWSERVER(Value("B"), Value("T"), Value("E"));
  const int64_t b = kv::active_server();
  modes(4, 3, 3);
  for (const char* v : {"RECEIVE", "NOP"}) {
    kv::KV_NEWVETO(Value(v));
    kv::KV_NEWCIRCUIT(Value("C"));
    kv::KV_NEWBRANCH(Value("V"));
    kv::KV_NRESIS(Value(v));
  }
  kv::KV_NEWR(Value("BENCH_ACCEPT()"), Value("Circuits\\C\\V\\RECEIVE"));
  kv::KV_NEWR(Value("BENCH_NOP()"), Value("Circuits\\C\\V\\NOP"));
  kv::KV_RECVETO(Value("RECEIVE"));
  kv::KV_CVSER();  // B's first poll: what the table holds before it is never B's
  kv::KV_NEWSERVER(Value("A"), Value("T"), Value("E"));
  const int64_t a = kv::active_server();
  modes(4, 3, 4);
  kv::KV_NEWCONNECTION(Value("L"));
  kv::KV_CONSET(Value("L"), Value(8));
  kv::KV_CONSERVER(Value("B"));
  kv::KV_SCC(Value(""), Value(""), Value(""), Value("L"));
  kv::KV_CCONNECT();
  kv::set_active_server(b);
  kv::KV_CVSER();  // the connect request, accepted
  for (auto _ : state) {
    kv::set_active_server(a);
    // One process holds both servers' shared system record: B's handling set the target list.
    kv::sysmem(kv::sm::kTargets) = Value::list_of({Value("B")});
    kv::KV_CSV(Value("NOP"));
    kv::set_active_server(b);
    const size_t want = handled + 1;
    for (int tries = 0; handled < want; ++tries) {
      if (tries == 1000) {
        state.SkipWithError("B never handled the value");
        break;
      }
      kv::KV_CVSER();
    }
    if (handled < want) break;
  }
  state.SetItemsProcessed(state.iterations());
  kv::reset_process();
  fs::remove_all(dir);
}
BENCHMARK(BM_Level2Hop)->Unit(benchmark::kMicrosecond);

}  // namespace
