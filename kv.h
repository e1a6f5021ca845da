// Everything of the framework in one include, for the programs and tests of this tree: the
// public API (include/kv/kv.h) and the internal headers of every layer (the tables and their
// field numbers, the process state, the text helpers). Programs outside the tree include
// "kv/kv.h" only.
#pragma once

#include "base/error.h"
#include "base/evaluator.h"
#include "base/number_text.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/publics.h"
#include "base/text.h"
#include "base/value.h"
#include "base/work_areas.h"
#include "comm/comm.h"
#include "errors/errors.h"
#include "kv/kv.h"
#include "model/model.h"
#include "runtime/runtime.h"
