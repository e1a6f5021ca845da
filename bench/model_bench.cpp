// Data-model costs on a large KV_VARS: a load and an upload of one subshell must cost one
// walk of the table, clearing a domain one compaction pass, a record search one walk.
#include <benchmark/benchmark.h>

#include <string>

#include "kv.h"
#include "runtime/state_cache.h"

namespace {

using kv::Value;

constexpr int kPerSubshell = 100;

// "prefix" + n, built without the operator+ form that trips GCC 12's -Wrestrict.
std::string numbered(const char* prefix, int n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

// One server whose KV_VARS holds `electrons` variables, kPerSubshell to a subshell, in
// subshells named SS0, SS1, ... of atom A, shell S.
void build(int electrons) {
  kv::reset_process();
  kv::KV_ON();
  kv::KV_NEWSERVER(Value("S1"), Value("DATA"), Value("000"));
  kv::process().publics.set("KV_FLAG", Value(1));
  kv::process().publics.set("KV_FLAG2", Value(1));
  kv::process().publics.set("KV_FLAG3", Value(1));
  kv::KV_NEWATOM(Value("A"));
  kv::KV_NEWSHELL(Value("S"));
  kv::fw_table(kv::runtime_state().vars).reserve(static_cast<size_t>(electrons));
  for (int i = 0; i < electrons; ++i) {
    if (i % kPerSubshell == 0) kv::KV_NEWSUBSHELL(Value(numbered("SS", i / kPerSubshell)));
    kv::KV_NEWVAR(Value(numbered("V", i % kPerSubshell)), Value(1), Value(i));
  }
}

void select_middle_subshell(int electrons) {
  kv::KV_SELECT(Value(1), Value("A"));
  kv::KV_SELECT(Value(2), Value("S"));
  kv::KV_SELECT(Value(3), Value(numbered("SS", electrons / kPerSubshell / 2)));
}

void BM_LoadSubshell(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  build(n);
  select_middle_subshell(n);
  for (auto _ : state) {
    kv::KV_LOADSUBSHELL();
    benchmark::DoNotOptimize(kv::sysmem(kv::sm::kDomain));
  }
  state.counters["domain"] = static_cast<double>(kv::sysmem(kv::sm::kDomain).size());
  state.counters["table"] = n;
}
BENCHMARK(BM_LoadSubshell)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_UploadSubshell(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  build(n);
  select_middle_subshell(n);
  kv::KV_LOADSUBSHELL();
  for (auto _ : state) kv::KV_UPLOADSUBSHELL();
  state.counters["table"] = n;
}
BENCHMARK(BM_UploadSubshell)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Clears a domain of 10,000 electrons spread evenly through a table of range(0) records (the
// first near the start, so nearly the whole table moves). The table is rebuilt untimed.
void BM_ClearDomain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int kDomain = 10'000;
  for (auto _ : state) {
    state.PauseTiming();
    build(n);
    Value domain = Value::new_list();
    for (int i = 0; i < kDomain; ++i)
      domain.list()->push_back(Value(static_cast<int64_t>(i) * (n / kDomain) + 1));
    kv::KV_SETDOMAIN(domain);
    state.ResumeTiming();
    kv::KV_DAAE();
  }
  state.counters["left"] = static_cast<double>(kv::fw_table(kv::runtime_state().vars).size());
}
BENCHMARK(BM_ClearDomain)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// A search whose condition only the last record meets: one walk, one evaluation per record.
void BM_RecordSearch(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  build(0);
  kv::KV_NEWSUBSHELL(Value("FIELDS"));
  kv::KV_NEWVAR(Value("N_N_8"), Value(1), Value());
  kv::KV_NEWSUBSHELL(Value("ROWS"));
  kv::KV_NVDF(Value("F"), Value("A"), Value("S"), Value("FIELDS"), Value("A"), Value("S"),
              Value("ROWS"));
  kv::KV_OVDF(Value("F"));
  for (int i = 1; i <= records; ++i) {
    kv::KV_ADDNR();
    kv::process().publics.set("N", Value(i));
    kv::KV_UR();
  }
  const std::string condition = "N = " + std::to_string(records);
  for (auto _ : state) kv::KV_SEARABOUT(Value(condition));
  if (!kv::KV_TAR().logical()) state.SkipWithError("the last record was not found");
}
BENCHMARK(BM_RecordSearch)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
