// The framework in one include: values and helpers, public variables, procedures and the
// evaluator, the error path, and each subsystem's own header. A program on the framework needs:
//   kv::open_framework()             once, first: registers the built-in procedures
//   kv::define_procedure(name, fn)   register a procedure for code texts (base/procedures.h)
//   kv::set_public(name, v)          set a public variable that code texts name (base/publics.h)
//   kv::evaluate(text)               evaluate a code text (base/evaluator.h)
//   kv::value_text(v)                a value in its canonical text (base/value_text.h)
//   kv::set_error_handler(h)         a handler that answers, throws or ends (base/error.h)
// Switching the active server, the work area or the stack of active procedures is undone when
// an error unwinds through it, so a handler that recovers by throwing leaves them as they were.
#pragma once

#include "base/error.h"
#include "base/evaluator.h"
#include "base/number_text.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/publics.h"
#include "base/text.h"
#include "base/value.h"
#include "base/value_text.h"
#include "base/work_areas.h"
#include "comm/comm.h"
#include "errors/errors.h"
#include "model/model.h"
#include "runtime/runtime.h"

namespace kv {
// Opens the framework: connects its layers and registers every layer's built-in procedures, in
// the order of the layers, in the registry of this and of every later process state. Call it
// once, before code texts run; later calls do nothing.
void open_framework();
}  // namespace kv
