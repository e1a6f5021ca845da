/*
 * Adds the procedure tables of the six model modules to the given registry, one after another.
 */
#include "model/registration.h"

namespace kv {

void register_model(Procedures& p) {
  for (ProcTable table : {
           atoms_procs(),
           vessels_procs(),
           reactions_procs(),
           elements_procs(),
           marks_procs(),
           vdf_procs(),
       })
    p.add(table);
}

}  // namespace kv
