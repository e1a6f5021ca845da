/*
 * Collects the layer's three procedure tables and adds them to one registry.
 */
#include "errors/registration.h"

namespace kv {

void register_errors(Procedures& p) {
  for (ProcTable table : {
           error_handler_procs(),
           html_log_procs(),
           step_map_procs(),
       })
    p.add(table);
}

}  // namespace kv
