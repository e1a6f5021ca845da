// The run-time error handler DEFERROR: division by zero, a shared open refused by a sharing
// violation and a refused append lock are answered on the spot; every other error is logged,
// shown in a stop box with the design steps of the active procedures, and ends the process.
#pragma once

#include <string>

#include "base/error.h"
#include "base/value.h"

namespace kv {

// An error record as a value, for the procedures that take one: a list of GENCODE, OSCODE,
// CANDEFAULT, SEVERITY, SUBSYSTEM, SUBCODE, DESCRIPTION, FILENAME, OPERATION.
Value error_value(const ErrorRecord& e);
// The record back from such a list; false when `v` is none.
bool error_record_of(const Value& v, ErrorRecord& out);

// Installs DEFERROR on the run-time error path, then calls the toolkit's INIT when it is
// registered.
void ERRORSYS();
// The recovery answer: 0 for a division by zero, false (with the network-error flag raised)
// for a quiet open or append failure. Any other error does not return.
Value DEFERROR(const ErrorRecord& e);
// "Error"/"Warning", subsystem/subcode, description and file or operation, on one line.
std::string ERRORMESSAGE(const ErrorRecord& e);
// Frees the toolkit's hot keys and fonts, closes every table, shows `text` (or, with the
// detail switch off and a record given, its one-line message) in the stop box "Runtime
// Error", and ends the process with exit code 0 once the box is closed.
[[noreturn]] void SHOWERROR(const std::string& text, const ErrorRecord* e);
// The detail switch as it was; a logical argument sets it.
Value LSHOWDETAILERROR(const Value& sw);
// Sets the log path; an empty name means "ErrorLog.htm" in the executable's directory.
void SETERRORLOGFILE(const Value& name);

// The log switch (on at start; the toolkit's INIT sets it).
void set_error_log_on(bool on);

}  // namespace kv
