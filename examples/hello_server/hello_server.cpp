// Two servers on the kv framework. The first answers from an idle entry; the second fires its
// circuit turn after turn until its own code shuts it down. Code texts reach the program's C++
// procedures by name.
#include <cstdio>
#include <cstdlib>

#include "kv/kv.h"

int main() {
  kv::open_framework();  // registers the built-in procedures; first, before anything else

  // A program's own handler: report and end, as the framework's default does.
  kv::set_error_handler([](const kv::ErrorRecord& e) -> kv::Value {
    std::fprintf(stderr, "hello_server: %s\n", kv::describe_with_system_text(e).c_str());
    std::exit(1);
  });

  kv::define_procedure("GREET", [](kv::Args) {
    std::printf("greeter: hello, active server %s\n",
                kv::value_text(kv::evaluate("KV_AS")).c_str());
    return kv::Value();
  });
  kv::define_procedure("COUNT", [](kv::Args a) {
    static int turns = 0;
    std::printf("counter: turn %d with %s\n", ++turns, kv::value_text(kv::arg(a, 1)).c_str());
    if (turns == 3) kv::KV_SHUTDOWN();
    return kv::Value();
  });

  kv::KV_ON();
  kv::KV_NEWSERVER("Greeter", "Slave", "001");
  kv::KV_NEWR("GREET()", "Greet");
  kv::KV_ADDRES("Greet");  // an idle entry: runs as its own server between the turns

  kv::KV_NEWSERVER("Counter", "Slave", "002");
  kv::set_public("KV_FLAG3", kv::Value(2));  // the circuit section
  kv::KV_NEWCIRCUIT("Main");
  kv::KV_MSWITCH("ON");
  kv::KV_NEWBRANCH("Main");
  kv::KV_BSWITCH("ON");
  kv::KV_NRESIS("Count");
  // A code text names public variables; this one holds a list.
  kv::set_public("PAYLOAD", kv::Value::list_of({kv::Value(1), kv::Value("two"),
                                                kv::Value::list_of({kv::Value(3.0, 1)})}));
  kv::KV_NEWR("COUNT(PAYLOAD)", "Circuits\\Main\\Main\\Count");

  kv::KV_FIREON();  // the active server, Counter, until COUNT shuts it down
  std::printf("done: %s\n", kv::value_text(kv::evaluate("KV_AS")).c_str());
  return 0;
}
