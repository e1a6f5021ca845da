// The value type of the framework is public (include/kv/value.h); this is its name inside.
#pragma once

#include "kv/value.h"
