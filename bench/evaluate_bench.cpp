// Evaluating a code text: one seen before (found in the parse cache) and one never seen (parsed
// first), each beside Lua doing the same with a chunk: calling one loaded once, and loading a
// new one and calling it. The call is of an empty procedure, so what is measured is the way in.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kv.h"
#ifdef KV_BENCH_LUA
#include "support/lua_peer.h"
#endif

namespace {

void setup() {
  kv::reset_process();
  kv::process().procedures.add("NOTHING", [](kv::Args) { return kv::Value(); });
}

void BM_EvaluateSeenText(benchmark::State& state) {
  setup();
  const std::string text = "NOTHING()";
  kv::evaluate(text);
  for (auto _ : state) benchmark::DoNotOptimize(kv::evaluate(text));
  state.SetItemsProcessed(state.iterations());
  state.counters["cache_bytes_per_text"] = static_cast<double>(kv::process().exprs.memory());
}
BENCHMARK(BM_EvaluateSeenText);

// Texts made different by an argument, each evaluated once: parsed every time.
void BM_EvaluateNewText(benchmark::State& state) {
  setup();
  int64_t n = 0;
  std::string text;
  for (auto _ : state) {
    text = "NOTHING(" + std::to_string(++n) + ")";
    benchmark::DoNotOptimize(kv::evaluate(text));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateNewText);

// What one cached text costs: a cache filled to its bound with texts of 24 bytes.
void BM_ParseCacheMemory(benchmark::State& state) {
  setup();
  const size_t n = kv::ExprCache::kMaxEntries - 1;
  for (size_t i = 0; i < n; ++i) kv::evaluate("NOTHING(" + std::to_string(1000000000000 + i) + ")");
  for (auto _ : state) benchmark::DoNotOptimize(kv::process().exprs.memory());
  state.counters["cache_bytes_per_text"] =
      static_cast<double>(kv::process().exprs.memory()) / static_cast<double>(n);
}
BENCHMARK(BM_ParseCacheMemory)->Iterations(1);

#ifdef KV_BENCH_LUA
int lua_nothing(lua_State*) { return 0; }

void BM_LuaCallLoadedChunk(benchmark::State& state) {
  kv::bench::LuaPeer lua;
  lua_State* L = lua.state();
  lua_register(L, "nothing", lua_nothing);
  if (luaL_loadstring(L, "nothing()") != LUA_OK) state.SkipWithError("load");
  for (auto _ : state) {
    lua_pushvalue(L, -1);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) state.SkipWithError("call");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LuaCallLoadedChunk);

void BM_LuaLoadAndCallNewChunk(benchmark::State& state) {
  kv::bench::LuaPeer lua;
  lua_State* L = lua.state();
  lua_register(L, "nothing", lua_nothing);
  int64_t n = 0;
  std::string text;
  for (auto _ : state) {
    text = "nothing(" + std::to_string(++n) + ")";
    if (luaL_loadstring(L, text.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
      state.SkipWithError("load or call");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LuaLoadAndCallNewChunk);
#endif

}  // namespace
