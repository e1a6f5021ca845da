#include "app/startup.h"

#include <vector>

#include "app/registration.h"
#include "app/step_map_rows.h"
#include "base/procedures.h"
#include "base/process.h"
#include "runtime/circuits.h"
#include "runtime/framework.h"

namespace kv::app {

namespace {
void set_public(const char* name, int v) { process().publics.set(name, Value(v)); }
}  // namespace

void INIT_MAIN() {
  KV_ON();
  register_step_map();
}

void MAIN(Args) {
  KV_NEWSERVER("Server1", "Slave", "000");
  // Data section: the application defines no data.
  set_public("KV_FLAG3", 1);
  set_public("KV_FLAG", 1);
  set_public("KV_FLAG2", 1);
  // Circuit section.
  set_public("KV_FLAG", 4);
  set_public("KV_FLAG2", 3);
  set_public("KV_FLAG3", 2);
  KV_NEWCIRCUIT("Main");
  KV_NEWBRANCH("Main");
  KV_NRESIS("Main");
  KV_NRESIS("Mycalc");
  // Veto and channel section: none are defined.
  set_public("KV_FLAG3", 3);
  KV_NEWR("WIN32EVENTS()", "WIN32EVENTS");
  KV_ADDRES("WIN32EVENTS");
  KV_NEWR("RPEPPI1()", "Circuits\\Main\\Main\\Main");
  KV_NEWR("RPEPPI2()", "Circuits\\Main\\Main\\Mycalc");
  // Defines and activates the main window; the toolkit's message loop runs inside and the
  // process ends there.
  KV_CALLR("Circuits\\Main\\Main\\Main");
}

void WIN32EVENTS() { call("PROCESSMESSAGES"); }

void STARTSERVER() { call("KV_FIREON"); }

int run_process(int argc, char** argv) {
  call("ERRORSYS");
  call("INIT_MAIN");
  std::vector<Value> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  call("MAIN", words);
  return 0;
}

namespace {
const BuiltinProc kProcs[] = {
    {"INIT_MAIN", wrap<INIT_MAIN>()},
    {"MAIN",
     [](Args a) {
       MAIN(a);
       return Value();
     }},
    {"WIN32EVENTS", wrap<WIN32EVENTS>()},
    {"STARTSERVER", wrap<STARTSERVER>()},
};
}  // namespace

ProcTable startup_procs() { return kProcs; }

}  // namespace kv::app
