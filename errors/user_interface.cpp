/*
 * Keeps the interface in process state, its initialiser outside it.
 */
#include "errors/user_interface.h"

#include <utility>

#include "errors/errors_state.h"

namespace kv {

namespace {
// A function static, so dropping ErrorsState leaves the initialiser set.
UiInit& init_slot() {
  static UiInit f = nullptr;
  return f;
}
}  // namespace

void install_error_ui(std::shared_ptr<ErrorUi> ui) { errors_state().ui = std::move(ui); }

// A borrowed pointer: replacing the interface may destroy its target.
ErrorUi* error_ui() { return errors_state().ui.get(); }

UiInit swap_ui_init(UiInit f) { return std::exchange(init_slot(), f); }

UiInit ui_init() { return init_slot(); }

}  // namespace kv
