/*
 * Turns an error record into report text and settles what follows the error. raise hands the
 * record to the handler kept in the process state and returns its answer to the failed operation;
 * with no handler, or with handlers nested too deep, the report goes to stderr and the process
 * ends. The text is built in layers, each function adding to the result of the one before.
 */
#include "base/error.h"

#include <cstdio>

#include "base/number_text.h"
#include "base/process.h"
#include "platform/os_error_text.h"
#include "platform/process_exit.h"

namespace kv {

std::string error_message(const ErrorRecord& e) {
  std::string s = e.severity > 1 ? "Error " : "Warning ";
  s.append(e.subsystem.is_text() ? e.subsystem.text() : std::string("???"));
  s.push_back('/');
  s.append(e.subcode.is_number() ? number_plain(e.subcode.num(), 0) : std::string("???"));
  if (e.description.is_text()) {
    s.append("  ");
    s.append(e.description.text());
  }
  const std::string& detail = !e.filename.empty() ? e.filename : e.operation;
  if (!detail.empty()) {
    s.append(": ");
    s.append(detail);
  }
  return s;
}

std::string describe(const ErrorRecord& e) {
  std::string s = error_message(e);
  if (e.oscode != 0) {
    s.append(" (DOS Error ");
    s.append(std::to_string(e.oscode));
    s.push_back(')');
  }
  return s;
}

std::string describe_with_system_text(const ErrorRecord& e) {
  std::string s = describe(e);
  const std::string words = platform::os_error_text(e.oscode);
  // Goes in before the closing parenthesis, so "(DOS Error 32)" becomes "(DOS Error 32: ...)".
  if (!words.empty()) s.insert(s.size() - 1, ": " + words);
  return s;
}

Value raise(const ErrorRecord& e) {
  Process& p = process();
  // A handler that keeps failing inside itself falls back to the default report, so that an
  // error can never recurse without end.
  if (p.handler && p.handler_depth < 4) {
    // Runs a copy: the handler may call set_error_handler, which moves the stored function away
    // while it is still executing.
    ErrorHandler h = p.handler;
    // Counts back down even when the handler leaves by an exception. A raise nested inside four
    // running handlers finds the depth at 4 and is reported instead.
    struct Depth {
      int& d;
      explicit Depth(int& x) : d(x) { ++d; }
      ~Depth() { --d; }
    } depth(p.handler_depth);
    return h(e);
  }
  std::fprintf(stderr, "%s\n", describe_with_system_text(e).c_str());
  std::fflush(stderr);
  platform::exit_process(1);
}

Value raise_in(const char* subsystem, int gencode, int subcode, std::string description,
               std::string operation) {
  ErrorRecord e;
  e.gencode = gencode;
  e.subsystem = Value(subsystem);
  e.subcode = Value(subcode);
  e.description = Value(std::move(description));
  e.operation = std::move(operation);
  return raise(e);
}

Value raise_base(int gencode, int subcode, std::string description, std::string operation) {
  return raise_in("BASE", gencode, subcode, std::move(description), std::move(operation));
}

ErrorHandler set_error_handler(ErrorHandler h) {
  ErrorHandler old = std::move(process().handler);
  process().handler = std::move(h);
  return old;
}

}  // namespace kv
