// A method call through a member path, KV_OOP2("OBJ_n.M()"), on a class chain of depth 1 and
// of depth 10, with 10 and with 10,000 objects in the server: the object and class indexes
// should make the number of objects not matter. Beside it, the same call in a server that holds
// 100,000 electrons in another subshell, as the data blocks a server received: the class's
// attribute names should cost the same.
#include <benchmark/benchmark.h>

#include <string>

#include "kv.h"

namespace {

// prefix + k, built by appending (GCC 12 warns falsely on "literal" + std::string in release).
std::string numbered(const char* prefix, int k) {
  std::string s(prefix);
  s += std::to_string(k);
  return s;
}

void modes(int flag, int flag2, int flag3) {
  kv::process().publics.set("KV_FLAG", kv::Value(flag));
  kv::process().publics.set("KV_FLAG2", kv::Value(flag2));
  kv::process().publics.set("KV_FLAG3", kv::Value(flag3));
}

// Classes C1 .. C<depth>, each the parent of the next, each with one attribute and one method
// of its own; M is defined by C1 only, so the call looks through the whole chain. `objects`
// counts the class objects too. Returns the path of a call on the last object made.
std::string setup(int depth, int objects) {
  kv::reset_process();
  kv::KV_ON();
  kv::KV_NEWSERVER("Server1", "Slave", "000");
  kv::process().procedures.add("NOTHING", [](kv::Args) { return kv::Value(); });
  modes(1, 1, 1);
  kv::KV_NEWATOM("DATA");
  for (int k = 1; k <= depth; ++k) {
    kv::KV_NEWSHELL(numbered("C", k));
    kv::KV_NEWSUBSHELL("S");
    kv::KV_NEWVAR(numbered("A", k), kv::Value(1), kv::Value(0));
  }
  modes(4, 3, 2);
  for (int k = 1; k <= depth; ++k) {
    kv::KV_NEWCIRCUIT(numbered("K", k));
    kv::KV_NEWBRANCH("B");
    if (k == 1) kv::KV_NRESIS("M");
    kv::KV_NRESIS(numbered("M", k));
  }
  kv::KV_NEWR("NOTHING()", "Circuits\\K1\\B\\M");
  for (int k = 1; k <= depth; ++k) {
    std::string attributes = numbered("DATA:C", k);
    attributes += ":S";
    std::string methods = numbered("K", k);
    methods += "\\B";
    kv::KV_NCLASS(numbered("C", k), k == 1 ? kv::Value() : kv::Value(numbered("C", k - 1)),
                  attributes, methods);
  }
  std::string leaf = numbered("C", depth);
  for (int i = depth; i < objects; ++i) kv::KV_NOBJECT(kv::Value(), leaf);
  // With no objects beside the class objects, the leaf's class object is the last one.
  std::string path = objects > depth ? numbered("OBJ_", objects) : leaf;
  path += ".M()";
  return path;
}

void BM_MethodCall(benchmark::State& state) {
  const kv::Value path(setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  kv::KV_OOP2(path);  // index once
  for (auto _ : state) benchmark::DoNotOptimize(kv::KV_OOP2(path));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MethodCall)
    ->ArgNames({"depth", "objects"})
    ->Args({1, 10})
    ->Args({1, 10000})
    ->Args({10, 10})
    ->Args({10, 10000});

void BM_MethodCallBesideElectrons(benchmark::State& state) {
  const kv::Value path(setup(1, 10));
  modes(1, 1, 1);
  kv::KV_NEWATOM("INPUT");
  kv::KV_NEWSHELL("CHANNEL");
  kv::KV_NEWSUBSHELL("S");
  for (int64_t i = 0; i < state.range(0); ++i) kv::KV_NEWVAR("BLOCK", kv::Value(1), kv::Value(0));
  kv::KV_OOP2(path);  // index once
  for (auto _ : state) benchmark::DoNotOptimize(kv::KV_OOP2(path));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MethodCallBesideElectrons)->ArgName("electrons")->Arg(0)->Arg(100000);

}  // namespace
