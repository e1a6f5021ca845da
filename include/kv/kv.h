// The framework's public API in one include. A program on the framework:
//   kv::open_framework()             once, first: connects the layers, registers the procedures
//   kv::define_procedure(name, fn)   registers its own procedure for code texts (procedures.h)
//   kv::set_public(name, v)          sets a public variable that code texts name (publics.h)
//   kv::evaluate(text)               evaluates a code text (evaluate.h)
//   kv::value_text(v)                a value in its canonical text (value.h)
//   kv::set_error_handler(h)         a handler that answers, throws or ends (error.h)
//   kv::KV_ON(), kv::KV_NEWSERVER(...), ...   the operations (operations.h)
#pragma once

#include "kv/error.h"
#include "kv/evaluate.h"
#include "kv/export.h"
#include "kv/operations.h"
#include "kv/procedures.h"
#include "kv/publics.h"
#include "kv/value.h"

namespace kv {

// Opens the framework: connects its layers and registers every layer's built-in procedures, in
// the order of the layers, in the registry of this and of every later process state. Call it
// once, before code texts run; later calls do nothing.
KV_EXPORT void open_framework();

}  // namespace kv
