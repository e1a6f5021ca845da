// The server runtime core: framework state and servers, circuits and code by address.
#pragma once

#include "runtime/circuits.h"
#include "runtime/framework.h"
