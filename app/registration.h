// The application's built-in procedures: one table per module, beside the operations it names, and
// the layer's registration of them all, which the opening calls in the order of the layers.
#pragma once

#include "base/procedures.h"

namespace kv {

namespace tk {
ProcTable toolkit_procs();
}
namespace app {
ProcTable startup_procs();
ProcTable main_window_procs();
ProcTable cost_model_window_procs();
ProcTable window_menu_procs();
}  // namespace app

// Adds every table of the layer to `p`.
void register_app(Procedures& p);

// Opens the framework (kv.h) and then the application: the toolkit's INIT as the error
// handler's user interface, and the layer's procedures. Once, first, in every program that runs
// the application's procedures; later calls do nothing.
void open_app();

}  // namespace kv
