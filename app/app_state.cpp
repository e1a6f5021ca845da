/*
 * Hands out a reference, so callers change the shared state itself.
 */
#include "app/app_state.h"

#include "base/process.h"

namespace kv::app {

AppState& app_state() { return process().layers.get<AppState>(Layer::App); }

}  // namespace kv::app
