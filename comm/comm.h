// Communication and objects: vetos, channels, connections, classes and objects.
#pragma once

#include "comm/classes.h"
#include "comm/objects.h"
