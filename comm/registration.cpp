/*
 * Hands each module's table of built-in procedures to the given `Procedures`, vetos first and
 * level 3 last.
 */
#include "comm/registration.h"

namespace kv {

void register_comm(Procedures& p) {
  for (ProcTable table : {
           vetos_procs(),
           channels_procs(),
           connections_procs(),
           protocol_procs(),
           classes_procs(),
           objects_procs(),
           level3_procs(),
       })
    p.add(table);
}

}  // namespace kv
