// Fuzz target for the expression-text evaluator: parses and evaluates arbitrary code texts, as
// a hostile code text or table field would reach it. The handler returns (as DEFERROR does for
// the errors it lets pass), so every error path of the evaluator runs on to its end, and a failed
// member lookup ends the text instead of the process. Built with
// libFuzzer under clang; the corpus is replayed by evaluator_replay.cpp as an ordinary test.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "comm/lookup_failure.h"
#include "kv.h"

namespace {

// A failed class or object lookup ends the process; here it ends only the text that reached it.
struct LookupEnded {};
[[noreturn]] void end_lookup(int) { throw LookupEnded{}; }

template <class F>
void run(F f) {
  try {
    f();
  } catch (const LookupEnded&) {
  }
}

// Procedures a text must not reach here: they end the process, wait, run the firing loop or
// write files. They answer nothing instead.
constexpr const char* kStubbed[] = {
    "ERRORSYS",      "DEFERROR",  "SHOWERROR",   "HTML_ERRORLOG",    "HTML_INI",
    "HTML_LINETEXT", "HTML_LINE", "HTML_END",    "_SETERRORLOGFILE", "KV_FIREON",
    "KV_MEFIREON",   "KV_SLEEPT", "KV_DOEVENTS", "KV_SVSL",          "KV_SYSRUN",
};

// A process with the framework on, one server, and a binding the texts may fire, so that
// KV_CALLR and the definition calls are reachable from a text.
void fresh_process() {
  kv::open_framework();
  kv::swap_lookup_end(end_lookup);
  kv::reset_process();
  kv::set_error_handler([](const kv::ErrorRecord&) { return kv::Value(); });
  for (const char* name : kStubbed)
    kv::process().procedures.add(name, [](kv::Args) { return kv::Value(); });
  kv::KV_ON();
  kv::KV_NEWSERVER(kv::Value("Server1"), kv::Value("Slave"), kv::Value("000"));
  kv::KV_NEWR(kv::Value("----------------------------------------KV_CALLR(\"x\")"), kv::Value("x"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fresh_process();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  run([&] { kv::evaluate(text); });
  // The same text once more: from the parse cache, and bound to an address and fired.
  run([&] { kv::evaluate(text); });
  run([&] { kv::KV_NEWR(kv::Value(std::string(text)), kv::Value("fuzz")); });
  run([&] { kv::KV_CALLR(kv::Value("fuzz")); });
  if (kv::process().stack.depth() != 0) __builtin_trap();  // a frame left behind
  return 0;
}
