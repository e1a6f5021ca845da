// The firing loop's own cost per fired resistance: one server with a switched-on circuit whose
// branches hold the resistances, shut down after a number of turns by a second, switched-off
// circuit whose circuit resistance counts the turns. Also counts heap allocations per resistance.
// Beside it, a lean loop that does the same work per resistance with each binding resolved
// once and called through one indirect call: the loop's own overhead is the difference. And,
// when its package is present, the same loop in Lua over a table of functions, as a program
// embedding Lua instead would write it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "kv.h"
#ifdef KV_BENCH_LUA
#include "support/lua_peer.h"
#endif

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

constexpr int kTurns = 100;

int g_turns = 0;

// Sets up the server with `branches` switched-on branches of `per_branch` resistances each;
// `bound` binds every resistance to the empty procedure NOP, otherwise the addresses have no
// binding and firing them only looks them up.
void set_up(int branches, int per_branch, bool bound) {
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
  for (int b = 1; b <= branches; ++b) {
    std::string branch = "Branch" + std::to_string(b);
    KV_NEWBRANCH(Value(branch));
    KV_BSWITCH(Value("ON"));
    for (int i = 1; i <= per_branch; ++i) {
      std::string name = "Resistance" + std::to_string(i);
      KV_NRESIS(Value(name));
      if (bound) KV_NEWR(Value("NOP()"), Value("Circuits\\Main\\" + branch + "\\" + name));
    }
  }
  KV_NEWCIRCUIT(Value("Count"));
  KV_MRESIS(Value("COUNTER"));
  KV_NEWR(Value("COUNT()"), Value("COUNTER"));
}

void report(benchmark::State& state, double fired, size_t allocations) {
  state.SetItemsProcessed(static_cast<int64_t>(fired));
  state.counters["time_per_resistance"] =
      benchmark::Counter(fired, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_resistance"] = static_cast<double>(allocations) / fired;
}

void run(benchmark::State& state, bool bound) {
  const int branches = static_cast<int>(state.range(0));
  const int per_branch = static_cast<int>(state.range(1));
  set_up(branches, per_branch, bound);
  size_t allocations = 0;
  for (auto _ : state) {
    g_turns = 0;
    kv::server_field(kv::srv::kShutdown) = kv::Value(false);
    size_t before = g_allocations;
    kv::KV_FIREON();
    allocations += g_allocations - before;
  }
  report(state, static_cast<double>(state.iterations()) * kTurns * branches * per_branch,
         allocations);
  kv::reset_process();
}

void BM_FireEmptyProcedures(benchmark::State& state) { run(state, true); }
void BM_FireUnboundAddresses(benchmark::State& state) { run(state, false); }

// The lean loop over the same tables: per resistance it checks the server's shutdown flag,
// stores the name as the firing resistance, calls the procedure the address was bound to
// through one indirect call, checks the shutdown and restart flags and looks at the idle
// entries. The bindings are resolved once, before the timing.
void BM_LeanLoop(benchmark::State& state) {
  using namespace kv;
  const int branches = static_cast<int>(state.range(0));
  const int per_branch = static_cast<int>(state.range(1));
  set_up(branches, per_branch, true);
  struct Lean {
    const Value* name;
    const ProcFn* fn;
  };
  std::vector<Lean> lean;
  const List& res = resistance_table();
  for (const Value& rec : res) {
    const std::string address = "Circuits\\Main\\Branch" +
                                std::to_string(field_of(rec, 3).int_or(0)) + "\\" +
                                field_of(rec, 5).text();
    Value code = KV_GRFUNC(Value(address));
    std::string name = code.text().substr(0, code.text().size() - 2);
    lean.push_back({&field_of(rec, 5), &process().procedures.find(name)->fn});
  }
  List& server = *servers()[0].list();
  const Value& shutdown = server[srv::kShutdown - 1];
  const Value& restart = server[srv::kRestart - 1];
  Value& firing = sysmem(sm::kFiringRes);
  const List& idle = idle_entries();
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      for (const Lean& r : lean) {
        if (shutdown.logical_or(false)) break;
        firing = *r.name;
        Value v = (*r.fn)(Args());
        benchmark::DoNotOptimize(v);
        if (shutdown.logical_or(false)) break;
        if (!idle.empty()) KV_DOEVENTS();
        if (restart.logical_or(false)) break;
      }
    }
  }
  report(state, static_cast<double>(state.iterations()) * kTurns * branches * per_branch, 0);
  reset_process();
}

#ifdef KV_BENCH_LUA
// Per resistance, what the lean loop does: the shutdown flag, the firing name, the call, the
// shutdown flag, the idle entries, the restart flag.
void BM_LuaLoop(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0) * state.range(1));
  kv::bench::LuaPeer lua;
  lua.run(
      "server = {shutdown = false, restart = false}\n"
      "sysmem, idle, res = {}, {}, {}\n"
      "local nop = function() end\n"
      "function doevents() end\n"
      "for i = 1, " +
      std::to_string(count) +
      " do res[i] = {name = 'Resistance' .. i, fn = nop} end\n"
      "function run(turns)\n"
      "  local server, sysmem, idle, res = server, sysmem, idle, res\n"
      "  for turn = 1, turns do\n"
      "    for i = 1, #res do\n"
      "      local r = res[i]\n"
      "      if server.shutdown then break end\n"
      "      sysmem.firing = r.name\n"
      "      r.fn()\n"
      "      if server.shutdown then break end\n"
      "      if #idle > 0 then doevents() end\n"
      "      if server.restart then break end\n"
      "    end\n"
      "  end\n"
      "end");
  for (auto _ : state) lua.call("run", kTurns);
  report(state, static_cast<double>(state.iterations()) * kTurns * count, 0);
}

// Only the calls: a loop over a table of functions, with none of the checks.
void BM_LuaBareLoop(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0) * state.range(1));
  kv::bench::LuaPeer lua;
  lua.run(
      "local nop = function() end\n"
      "fns = {}\n"
      "for i = 1, " +
      std::to_string(count) +
      " do fns[i] = nop end\n"
      "function run(turns)\n"
      "  local fns = fns\n"
      "  for turn = 1, turns do for i = 1, #fns do fns[i]() end end\n"
      "end");
  for (auto _ : state) lua.call("run", kTurns);
  report(state, static_cast<double>(state.iterations()) * kTurns * count, 0);
}
#endif

}  // namespace

#ifdef KV_BENCH_LUA
BENCHMARK(BM_LuaLoop)->Args({1, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaBareLoop)->Args({1, 1000})->Unit(benchmark::kMillisecond);
#endif
// One branch of 1,000 resistances and ten branches of 100: the same work, in one table.
BENCHMARK(BM_LeanLoop)->Args({1, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FireEmptyProcedures)->Args({1, 1000})->Args({10, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FireUnboundAddresses)->Args({1, 1000})->Unit(benchmark::kMillisecond);
