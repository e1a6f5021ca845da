// Communication and objects: vetos, channels, connections, classes and objects.
#pragma once

#include "comm/channels.h"
#include "comm/classes.h"
#include "comm/connections.h"
#include "comm/level3.h"
#include "comm/level3_hooks.h"
#include "comm/objects.h"
#include "comm/protocol.h"
#include "comm/vetos.h"
