// The application's start-up: INIT_MAIN switches the framework on and registers the step map;
// MAIN defines server 1 with its circuit and bindings and fires the main window's resistance.
#pragma once

#include "base/procedures.h"
#include "base/value.h"

namespace kv::app {

void INIT_MAIN();
// The words of the command line arrive as arguments and are ignored.
void MAIN(Args words);
// Lets the window toolkit handle every pending message; the server's idle entry.
void WIN32EVENTS();
// Runs the firing loop of the active server. Nothing in the application calls it.
void STARTSERVER();

// The process start order from the entry point: the error handler (which initialises the
// toolkit), INIT_MAIN, then MAIN with the words. The toolkit backend must already be chosen,
// or left to INIT (tk::use_at_init).
// Returns the exit code for the case that MAIN returns.
int run_process(int argc, char** argv);

}  // namespace kv::app
