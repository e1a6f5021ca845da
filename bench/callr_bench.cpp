// Firing a bound address through KV_CALLR with few and with very many bindings in the table:
// the index should make the two cost the same. Beside it, the floor: a hash-map lookup of the
// same address text plus one indirect call of the same empty procedure.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "kv.h"

namespace {

void setup(int64_t bindings) {
  kv::reset_process();
  kv::KV_ON();
  kv::KV_NEWSERVER("Server1", "Slave", "000");
  kv::process().procedures.add("NOTHING", [](kv::Args) { return kv::Value(); });
  for (int64_t i = 1; i < bindings; ++i)
    kv::KV_NEWR("NOTHING()", "Circuits\\Main\\Main\\R" + std::to_string(i));
  kv::KV_NEWR("NOTHING()", "Circuits\\Main\\Main\\Main");  // the last one
  kv::call_address("Circuits\\Main\\Main\\Main");          // index and parse once
}

void BM_CallBoundAddress(benchmark::State& state) {
  setup(state.range(0));
  const kv::Value address("Circuits\\Main\\Main\\Main");
  for (auto _ : state) benchmark::DoNotOptimize(kv::KV_CALLR(address));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallBoundAddress)->Arg(10)->Arg(100000);

void BM_HashLookupAndCall(benchmark::State& state) {
  setup(state.range(0));
  std::unordered_map<std::string, const kv::ProcFn*> map;
  for (int64_t i = 1; i < state.range(0); ++i)
    map.emplace("Circuits\\Main\\Main\\R" + std::to_string(i),
                &kv::process().procedures.find("NOTHING")->fn);
  map.emplace("Circuits\\Main\\Main\\Main", &kv::process().procedures.find("NOTHING")->fn);
  const kv::Value address("Circuits\\Main\\Main\\Main");
  for (auto _ : state) {
    auto it = map.find(address.text());
    benchmark::DoNotOptimize((*it->second)(kv::Args()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashLookupAndCall)->Arg(10)->Arg(100000);

void BM_CallUnboundAddress(benchmark::State& state) {
  setup(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(kv::call_address("Circuits\\Nowhere"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallUnboundAddress)->Arg(10)->Arg(100000);

}  // namespace
