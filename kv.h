// The framework in one include: values and helpers, public variables, procedures and the
// evaluator, the error path, and each subsystem's own header.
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
#include "model/model.h"
#include "runtime/runtime.h"
