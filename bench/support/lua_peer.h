// A Lua 5.4 state for the benchmarks that measure the framework beside what a program would
// embed instead to run named code. Built only when Debian's liblua5.4-dev is present
// (KV_BENCH_LUA); never part of the product.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <string>

namespace kv::bench {

class LuaPeer {
 public:
  LuaPeer() : L_(luaL_newstate()) { luaL_openlibs(L_); }
  ~LuaPeer() { lua_close(L_); }
  LuaPeer(const LuaPeer&) = delete;
  LuaPeer& operator=(const LuaPeer&) = delete;
  lua_State* state() const { return L_; }

  // Runs a chunk; its results stay on the stack. A failure ends the benchmark.
  void run(const std::string& chunk, int results = 0) {
    if (luaL_loadstring(L_, chunk.c_str()) != LUA_OK || lua_pcall(L_, 0, results, 0) != LUA_OK)
      fail();
  }
  // Calls the global function `name` with one integer argument; no result.
  void call(const char* name, lua_Integer n) {
    lua_getglobal(L_, name);
    lua_pushinteger(L_, n);
    if (lua_pcall(L_, 1, 0, 0) != LUA_OK) fail();
  }

 private:
  [[noreturn]] void fail() {
    std::fprintf(stderr, "lua: %s\n", lua_tostring(L_, -1));
    std::abort();
  }
  lua_State* L_;
};

}  // namespace kv::bench
