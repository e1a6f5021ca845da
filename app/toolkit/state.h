// The toolkit's process-wide state (in the process's Toolkit layer slot): the windows defined, what
// is being defined now, and the backend that shows them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/toolkit/backend.h"
#include "app/toolkit/model.h"

namespace kv::tk {

struct State {
  std::vector<std::unique_ptr<Window>> windows;
  // Declared after the windows so that it goes first: its widgets point into the model.
  std::unique_ptr<Backend> backend;

  // Definition in progress.
  Window* defining = nullptr;
  bool in_menu = false;
  std::vector<MenuEntry*> open_popups;  // innermost last
  bool in_statusbar = false;

  int64_t next_handle = 1;
  bool insert_mode = true;             // the Insert key's state: inserting, else overwriting
  std::function<void(int)> exit_hook;  // tests: replaces the process end
  std::vector<std::function<void()>> before_release;  // run when the main window is released
  std::function<std::unique_ptr<Backend>(std::string&)> start;  // the backend INIT starts
};

// The state, created (with the headless backend) on first use; reset_process() drops it.
State& state();
std::unique_ptr<Backend> make_headless_backend();

}  // namespace kv::tk
