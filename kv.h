// The framework in one include: values and helpers, public variables, procedures and the
// evaluator, the error path, framework state, servers and code by address.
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
#include "runtime/circuits.h"
#include "runtime/framework.h"
