#include "kv.h"

#include "comm/message_table.h"
#include "comm/registration.h"
#include "errors/registration.h"
#include "model/registration.h"
#include "runtime/registration.h"

namespace kv {

namespace {
// The layers' procedures, in the order of the layers; a later table may replace a name.
constexpr Registration kLayers[] = {register_runtime, register_model, register_errors,
                                    register_comm};
bool opened = false;  // set once, with the seams
}  // namespace

void open_framework() {
  if (opened) return;
  opened = true;
  // The seams: each connects a higher layer's part to the layer below that calls it.
  swap_veto_completion(complete_veto);
  swap_channel_completion(complete_channel);
  swap_connection_completion(complete_connection);
  message_table::install_message_handlers();
  swap_level3_start(KV_L3STARTUP);
  install_level3_hooks(level3_services());
  install_registrations(kLayers);
}

}  // namespace kv
