// The firing loop's own cost per fired resistance: one server with a switched-on circuit whose
// one branch holds 100 resistances, shut down after a number of turns by a second, switched-off
// circuit whose circuit resistance counts the turns. Also counts heap allocations per resistance.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "kv.h"

namespace {
size_t g_allocations = 0;  // counted by the replaced operator new below
}  // namespace

// Kept out of line: inlined into callers, the compiler mistakes the free() for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kResistances = 100;
constexpr int kTurns = 100;

int g_turns = 0;

// Sets up the server; `bound` binds every resistance to the empty procedure NOP, otherwise the
// addresses have no binding and firing them only looks them up.
void set_up(bool bound) {
  using namespace kv;
  reset_process();
  set_error_handler([](const ErrorRecord& e) -> Value {
    std::fprintf(stderr, "unexpected error: %s\n", describe(e).c_str());
    std::abort();
  });
  KV_ON();
  process().procedures.add("NOP", [](Args) { return Value(); });
  process().procedures.add("COUNT", [](Args) {
    if (++g_turns == kTurns) KV_SHUTDOWN();
    return Value();
  });
  KV_NEWSERVER(Value("Bench"), Value("Slave"), Value("000"));
  process().publics.set("KV_FLAG3", Value(2));
  KV_NEWCIRCUIT(Value("Main"));
  KV_MSWITCH(Value("ON"));
  KV_NEWBRANCH(Value("Main"));
  KV_BSWITCH(Value("ON"));
  for (int i = 1; i <= kResistances; ++i) {
    std::string name = "Resistance" + std::to_string(i);
    KV_NRESIS(Value(name));
    if (bound) KV_NEWR(Value("NOP()"), Value("Circuits\\Main\\Main\\" + name));
  }
  KV_NEWCIRCUIT(Value("Count"));
  KV_MRESIS(Value("COUNTER"));
  KV_NEWR(Value("COUNT()"), Value("COUNTER"));
}

void run(benchmark::State& state, bool bound) {
  set_up(bound);
  size_t allocations = 0;
  for (auto _ : state) {
    g_turns = 0;
    kv::server_field(kv::srv::kShutdown) = kv::Value(false);
    size_t before = g_allocations;
    kv::KV_FIREON();
    allocations += g_allocations - before;
  }
  const double fired = static_cast<double>(state.iterations()) * kTurns * kResistances;
  state.SetItemsProcessed(static_cast<int64_t>(fired));
  state.counters["time_per_resistance"] =
      benchmark::Counter(fired, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_resistance"] = static_cast<double>(allocations) / fired;
  kv::reset_process();
}

void BM_FireEmptyProcedures(benchmark::State& state) { run(state, true); }
void BM_FireUnboundAddresses(benchmark::State& state) { run(state, false); }

}  // namespace

BENCHMARK(BM_FireEmptyProcedures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FireUnboundAddresses)->Unit(benchmark::kMillisecond);
