// The benchmarks start as a program on the framework does: opened first (the application too
// where a benchmark runs its procedures).
#include <benchmark/benchmark.h>

#ifdef KV_BENCH_APP
#include "app/registration.h"
#else
#include "kv.h"
#endif

int main(int argc, char** argv) {
#ifdef KV_BENCH_APP
  kv::open_app();
#else
  kv::open_framework();
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
