/*
 * Collects the modules' procedure tables and adds them to the given Procedures in the order
 * listed, so a further module's table has to be added here too.
 */
#include "runtime/registration.h"

namespace kv {

void register_runtime(Procedures& p) {
  for (ProcTable table : {
           framework_procs(),
           circuits_procs(),
           circuit_control_procs(),
           firing_loop_procs(),
           server_types_procs(),
           networks_procs(),
           system_events_procs(),
           system_work_procs(),
           visibility_levels_procs(),
           shared_files_procs(),
           message_check_procs(),
       })
    p.add(table);
}

}  // namespace kv
