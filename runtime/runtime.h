// The server runtime core: framework state and servers, circuits and code by address, the
// firing loop and its control, visibility levels, server types, networks and system work.
#pragma once

#include "runtime/circuit_control.h"
#include "runtime/circuits.h"
#include "runtime/firing_loop.h"
#include "runtime/framework.h"
#include "runtime/networks.h"
#include "runtime/server_types.h"
#include "runtime/system_events.h"
#include "runtime/system_work.h"
#include "runtime/visibility_levels.h"
