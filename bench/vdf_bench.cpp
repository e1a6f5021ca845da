// Records of a virtual data file by number: visiting every record by cursor and building a file
// with KV_ADDNR and KV_UR should cost the same per record whatever the file's size, so twice
// the records take twice the time.
#include <benchmark/benchmark.h>

#include <string>

#include "kv.h"

namespace {

using kv::Value;

// One server with a file F of one numeric field N, its data subshell ROWS empty. Other
// electrons lie before the records, as they would in a program's data model.
void build_empty_file() {
  kv::reset_process();
  kv::KV_ON();
  kv::KV_NEWSERVER(Value("S1"), Value("DATA"), Value("000"));
  kv::process().publics.set("KV_FLAG", Value(1));
  kv::process().publics.set("KV_FLAG2", Value(1));
  kv::process().publics.set("KV_FLAG3", Value(1));
  kv::KV_NEWATOM(Value("A"));
  kv::KV_NEWSHELL(Value("S"));
  kv::KV_NEWSUBSHELL(Value("OTHER"));
  for (int i = 0; i < 1000; ++i) {
    std::string name(1, 'V');  // built without the operator+ form that trips GCC 12's -Wrestrict
    name += std::to_string(i);
    kv::KV_NEWVAR(Value(name), Value(1), Value(i));
  }
  kv::KV_NEWSUBSHELL(Value("FIELDS"));
  kv::KV_NEWVAR(Value("N_N_8"), Value(1), Value());
  kv::KV_NEWSUBSHELL(Value("ROWS"));
  kv::KV_NVDF(Value("F"), Value("A"), Value("S"), Value("FIELDS"), Value("A"), Value("S"),
              Value("ROWS"));
  kv::KV_OVDF(Value("F"));
}

void add_records(int records) {
  for (int i = 1; i <= records; ++i) {
    kv::KV_ADDNR();
    kv::process().publics.set("N", Value(i));
    kv::KV_UR();
  }
}

// Building the file: one KV_ADDNR and one KV_UR per record, the file rebuilt untimed.
void BM_BuildRecords(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    build_empty_file();
    state.ResumeTiming();
    add_records(records);
  }
  if (kv::KV_GRC().num() != records) state.SkipWithError("wrong record count");
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_BuildRecords)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

// Visiting every record by cursor: KV_GOTOFR, then KV_LR and KV_GOTONR per record.
void BM_VisitRecords(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  build_empty_file();
  add_records(records);
  double sum = 0;
  for (auto _ : state) {
    sum = 0;
    kv::KV_GOTOFR();
    for (int i = 0; i < records; ++i) {
      kv::KV_LR();
      sum += kv::process().publics.get("N").num();
      kv::KV_GOTONR();
    }
  }
  if (sum != static_cast<double>(records) * (records + 1) / 2)
    state.SkipWithError("the visit did not load every record once");
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_VisitRecords)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

}  // namespace
