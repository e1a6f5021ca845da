/*
 * Ends the process with a message when one slot is requested as two types.
 */
#include "base/layer_state.h"

#include <cstdio>
#include <cstdlib>

namespace kv {

void LayerSlots::mismatch() {
  std::fputs("kv: a layer's state slot was asked for with two different types\n", stderr);
  std::abort();
}

}  // namespace kv
