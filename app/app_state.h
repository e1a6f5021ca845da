// The application layer's process state (in the process's App layer slot): what the window's
// menu needs of the last run, and where the session's settings are kept.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/cost_model.h"
#include "app/toolkit/settings.h"

namespace kv::app {

struct AppState {
  // The last run that completed in the window, for saving and charting it.
  std::optional<RunInput> last_run;
  // Opens the store the session is kept in; empty: nothing is kept between sessions.
  std::function<std::unique_ptr<tk::SettingsStore>()> open_store;
  // Start with the defaults and forget what was kept (once, at the next restore).
  bool fresh = false;
  std::unique_ptr<tk::SettingsStore> store;
};

AppState& app_state();

}  // namespace kv::app
