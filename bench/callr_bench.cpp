// Firing a bound address through KV_CALLR with few and with very many bindings in the table:
// the index should make the two cost the same. Beside it, the floor (a hash-map lookup of the
// same address text plus one indirect call of the same empty procedure) and, when their
// packages are present, what a program would embed instead: Lua's t[addr]() and CPython's
// d[addr](), each over the same addresses in the same order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kv.h"
#ifdef KV_BENCH_LUA
#include "support/lua_peer.h"
#endif
#ifdef KV_BENCH_PYTHON
#include "support/python_peer.h"
#endif

namespace {

constexpr int64_t kBatch = 4096;  // calls per timed round of the random-order benchmarks

std::string address_of(int64_t i) { return "Circuits\\Main\\Main\\R" + std::to_string(i); }

void setup(int64_t bindings) {
  kv::reset_process();
  kv::KV_ON();
  kv::KV_NEWSERVER("Server1", "Slave", "000");
  kv::process().procedures.add("NOTHING", [](kv::Args) { return kv::Value(); });
  for (int64_t i = 1; i < bindings; ++i) kv::KV_NEWR("NOTHING()", address_of(i));
  kv::KV_NEWR("NOTHING()", "Circuits\\Main\\Main\\Main");  // the last one
  kv::call_address("Circuits\\Main\\Main\\Main");          // index and parse once
}

// The numbers (1 to n) of the addresses called, in the order called: every binding once in a
// shuffled order, or kBatch random picks when there are fewer bindings than that.
std::vector<int64_t> random_order(int64_t n) {
  std::mt19937_64 rng(42);
  std::vector<int64_t> order;
  if (n >= kBatch) {
    for (int64_t i = 1; i <= n; ++i) order.push_back(i);
    std::shuffle(order.begin(), order.end(), rng);
  } else {
    std::uniform_int_distribution<int64_t> pick(1, n);
    for (int64_t i = 0; i < kBatch; ++i) order.push_back(pick(rng));
  }
  return order;
}

// Address n is binding n; the last binding ("...\Main") stands for number n.
std::vector<std::string> addresses(int64_t n) {
  std::vector<std::string> a;
  for (int64_t i = 1; i < n; ++i) a.push_back(address_of(i));
  a.push_back("Circuits\\Main\\Main\\Main");
  return a;
}

void BM_CallBoundAddress(benchmark::State& state) {
  setup(state.range(0));
  const kv::Value address("Circuits\\Main\\Main\\Main");
  for (auto _ : state) benchmark::DoNotOptimize(kv::KV_CALLR(address));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallBoundAddress)->Arg(10)->Arg(100000);

void BM_CallRandomAddresses(benchmark::State& state) {
  const int64_t n = state.range(0);
  setup(n);
  const std::vector<std::string> names = addresses(n);
  std::vector<kv::Value> order;
  for (int64_t i : random_order(n)) order.emplace_back(names[static_cast<size_t>(i - 1)]);
  size_t j = 0;
  for (auto _ : state) {
    for (int64_t k = 0; k < kBatch; ++k) {
      benchmark::DoNotOptimize(kv::KV_CALLR(order[j]));
      if (++j == order.size()) j = 0;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["index_bytes_per_binding"] =
      static_cast<double>(kv::runtime_state().bindings.memory()) / static_cast<double>(n);
}
BENCHMARK(BM_CallRandomAddresses)->Arg(10)->Arg(100000);

void BM_HashLookupAndCall(benchmark::State& state) {
  setup(state.range(0));
  std::unordered_map<std::string, const kv::ProcFn*> map;
  for (int64_t i = 1; i < state.range(0); ++i)
    map.emplace(address_of(i), &kv::process().procedures.find("NOTHING")->fn);
  map.emplace("Circuits\\Main\\Main\\Main", &kv::process().procedures.find("NOTHING")->fn);
  const kv::Value address("Circuits\\Main\\Main\\Main");
  for (auto _ : state) {
    auto it = map.find(address.text());
    benchmark::DoNotOptimize((*it->second)(kv::Args()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashLookupAndCall)->Arg(10)->Arg(100000);

void BM_HashLookupAndCallRandom(benchmark::State& state) {
  const int64_t n = state.range(0);
  setup(n);
  const std::vector<std::string> names = addresses(n);
  std::unordered_map<std::string, const kv::ProcFn*> map;
  for (const std::string& a : names) map.emplace(a, &kv::process().procedures.find("NOTHING")->fn);
  std::vector<std::string> order;
  for (int64_t i : random_order(n)) order.push_back(names[static_cast<size_t>(i - 1)]);
  size_t j = 0;
  for (auto _ : state) {
    for (int64_t k = 0; k < kBatch; ++k) {
      auto it = map.find(order[j]);
      benchmark::DoNotOptimize((*it->second)(kv::Args()));
      if (++j == order.size()) j = 0;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_HashLookupAndCallRandom)->Arg(10)->Arg(100000);

void BM_CallUnboundAddress(benchmark::State& state) {
  setup(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(kv::call_address("Circuits\\Nowhere"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallUnboundAddress)->Arg(10)->Arg(100000);

#ifdef KV_BENCH_LUA
// t[addr]() over a table of the same addresses, each bound to one empty function.
std::string lua_table(int64_t n) {
  std::string s = "local f = function() end\nt = {}\n";
  s += "for i = 1, " + std::to_string(n - 1) +
       " do t['Circuits\\\\Main\\\\Main\\\\R' .. i] = f end\n";
  s += "t['Circuits\\\\Main\\\\Main\\\\Main'] = f\n";
  return s;
}

void BM_LuaCallSameAddress(benchmark::State& state) {
  kv::bench::LuaPeer lua;
  lua.run(lua_table(state.range(0)) +
          "function run(n) local t, a = t, 'Circuits\\\\Main\\\\Main\\\\Main'\n"
          "  for i = 1, n do t[a]() end end");
  for (auto _ : state) lua.call("run", kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LuaCallSameAddress)->Arg(10)->Arg(100000);

void BM_LuaCallRandomAddresses(benchmark::State& state) {
  const int64_t n = state.range(0);
  kv::bench::LuaPeer lua;
  lua.run(lua_table(n) + "order = {}");
  const std::vector<std::string> names = addresses(n);
  lua_State* L = lua.state();
  lua_getglobal(L, "order");
  lua_Integer k = 1;
  for (int64_t i : random_order(n)) {
    lua_pushstring(L, names[static_cast<size_t>(i - 1)].c_str());
    lua_rawseti(L, -2, k++);
  }
  lua_pop(L, 1);
  lua.run(
      "local j = 1\n"
      "function run(n) local t, order, m = t, order, #order\n"
      "  for i = 1, n do t[order[j]]() j = j + 1 if j > m then j = 1 end end end");
  for (auto _ : state) lua.call("run", kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LuaCallRandomAddresses)->Arg(10)->Arg(100000);
#endif

#ifdef KV_BENCH_PYTHON
void BM_PythonCallRandomAddresses(benchmark::State& state) {
  const int64_t n = state.range(0);
  kv::bench::PythonPeer py;
  std::string order = "order = [";
  for (int64_t i : random_order(n)) {
    order += i == n ? "'Circuits\\\\Main\\\\Main\\\\Main'"
                    : "'Circuits\\\\Main\\\\Main\\\\R" + std::to_string(i) + "'";
    order += ',';
  }
  order += "]\n";
  py.run(
      "def f(): pass\n"
      "d = {'Circuits\\\\Main\\\\Main\\\\R' + str(i): f for i in range(1, " +
      std::to_string(n) +
      ")}\n"
      "d['Circuits\\\\Main\\\\Main\\\\Main'] = f\n" +
      order +
      "j = 0\n"
      "def run(n):\n"
      "  global j\n"
      "  m = len(order)\n"
      "  for i in range(n):\n"
      "    d[order[j]]()\n"
      "    j += 1\n"
      "    if j == m: j = 0\n");
  for (auto _ : state) py.call("run", kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PythonCallRandomAddresses)->Arg(10)->Arg(100000);
#endif

}  // namespace
