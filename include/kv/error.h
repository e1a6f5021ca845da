// The run-time error record and the one path by which every failure reaches the installed
// error handler. The handler answers with a recovery value, ends the process, or throws to
// recover further out (the active server, the selected work area and the stack of active
// procedures are put back as the error unwinds).
#pragma once

#include <functional>
#include <string>

#include "kv/export.h"
#include "kv/value.h"

namespace kv {

// Generic error codes (the GENCODE field).
enum GenCode : int {
  kGenArg = 1,
  kGenBound = 2,
  kGenStrOverflow = 3,
  kGenNumOverflow = 4,
  kGenZeroDiv = 5,
  kGenNumErr = 6,
  kGenSyntax = 7,
  kGenComplexity = 8,
  kGenMem = 11,
  kGenNoFunc = 12,
  kGenNoMethod = 13,
  kGenNoVar = 14,
  kGenNoAlias = 15,
  kGenCreate = 20,
  kGenOpen = 21,
  kGenClose = 22,
  kGenRead = 23,
  kGenWrite = 24,
  kGenUnsupported = 30,
  kGenLimit = 31,
  kGenCorruption = 32,
  kGenDataType = 33,
  kGenDataWidth = 34,
  kGenNoTable = 35,
  kGenShared = 37,
  kGenUnlocked = 38,
  kGenReadOnly = 39,
  kGenAppendLock = 40,
  kGenLock = 41,
};

// Operating-system code of a sharing violation (OSCODE), as the platform reports it.
inline constexpr int kOsSharingViolation = 32;

struct ErrorRecord {
  int gencode = 0;          // GENCODE
  int oscode = 0;           // OSCODE: 0 when none
  bool candefault = false;  // CANDEFAULT: the failing operation can be abandoned quietly
  int severity = 2;         // SEVERITY: above 1 an error, else a warning
  Value subsystem;          // SUBSYSTEM: text, e.g. "BASE" or "DBFNTX"
  Value subcode;            // SUBCODE: number within the subsystem
  Value description;        // DESCRIPTION: text
  std::string filename;     // FILENAME: empty when none
  std::string operation;    // OPERATION: empty when none
};

// Answers with the recovery value for the failing operation, or does not return.
using ErrorHandler = std::function<Value(const ErrorRecord&)>;

// Hands the record to the installed handler and returns its answer. The failing operation
// must use the answer as its result (a division takes it as its value, an open or an append
// that gets false is abandoned).
KV_EXPORT Value raise(const ErrorRecord& e);

// An error of a subsystem with the usual fields; returns the handler's answer.
KV_EXPORT Value raise_in(const char* subsystem, int gencode, int subcode, std::string description,
                         std::string operation = {});
// Installs a handler and returns the one it replaces. An empty handler restores the default,
// which reports the error on standard error and ends the process with exit code 1.
KV_EXPORT ErrorHandler set_error_handler(ErrorHandler h);

// The one-line message: "Error" or "Warning", subsystem/subcode ("???" for a missing one), two
// blanks and the description, then ": " and the file name, else the operation, when there is one.
KV_EXPORT std::string error_message(const ErrorRecord& e);
// The message followed by " (DOS Error n)" when the record has an OS code: the default handler's
// line and the error handler's log line.
KV_EXPORT std::string describe(const ErrorRecord& e);
// The same with the system's words beside the code, " (DOS Error 2: No such file or
// directory)": what a program prints for a person. The error log keeps describe's form.
KV_EXPORT std::string describe_with_system_text(const ErrorRecord& e);

}  // namespace kv
