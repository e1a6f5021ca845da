/*
 * Joins the modules' procedure tables into one registration and installs it only after the
 * framework is open, with the toolkit's INIT swapped in between.
 */
#include "app/registration.h"

#include "app/toolkit/toolkit.h"
#include "errors/user_interface.h"
#include "kv.h"

namespace kv {

void register_app(Procedures& p) {
  for (ProcTable table : {
           tk::toolkit_procs(),
           app::startup_procs(),
           app::main_window_procs(),
           app::cost_model_window_procs(),
           app::window_menu_procs(),
       })
    p.add(table);
}

void open_app() {
  static bool opened = false;
  if (opened) return;
  // Set before the work, so a nested call returns at once.
  opened = true;
  open_framework();
  swap_ui_init(&tk::INIT);
  static constexpr Registration kApp[] = {register_app};
  install_registrations(kApp);
}

}  // namespace kv
