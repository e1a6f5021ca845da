// Virtual data files: tables kept in the data model. A details subshell describes the fields
// (one variable per field, named NAME_TYPE_WIDTH) and a data subshell holds the records (one
// electron per record, valued with the list of its field values). One file is open at a time.
#pragma once

#include "base/value.h"
#include "kv/operations.h"

namespace kv {

// KV_VDFSA record fields: one registered file.
namespace vdf {
enum : int {
  kName = 1,
  kDetailAtom = 2,
  kDetailShell = 3,
  kDetailSubshell = 4,
  kDataAtom = 5,
  kDataShell = 6,
  kDataSubshell = 7,
  kFields = 7,
};
}  // namespace vdf
// KV_AREAS record fields: one opening, logged for programs.
namespace area {
enum : int { kNumber = 1, kFile = 2, kFields = 2 };
}
// An entry of the open file's field list (KV_SYSMEM field 9): three texts.
namespace vdf_field {
enum : int { kName = 1, kType = 2, kWidth = 3 };
}

void KV_NVDF(const Value& name, const Value& atom1, const Value& shell1, const Value& subshell1,
             const Value& atom2, const Value& shell2, const Value& subshell2);
// Opens the last registered file whose name begins with the given one (case and blanks
// significant). Nothing happens when the open file's name begins with it; a name that no
// file has is a run-time error.
void KV_OVDF(const Value& name);
void KV_CVDF();
void KV_SAREA(const Value& n);
Value KV_GAANUM();
Value KV_GAVDFNAME();

// Appends a record of empty fields and makes it current; needs an open file whose data
// subshell resolved.
void KV_ADDNR();
void KV_DELTR();
void KV_GOTOFR();
void KV_GOTOLR();
void KV_GOTONR();
void KV_GOTOPR();
Value KV_GRN();
Value KV_GRC();
// Loads the current record's fields into public variables named after them / writes the
// variables' values (each field name evaluated as an expression text) back.
void KV_LR();
void KV_UR();
// Finds the first record (from record 1 / from the record after the current one) for which the
// condition text, evaluated with the record loaded, is true. A condition that is not logical is
// a run-time error.
void KV_SEARABOUT(const Value& condition);
void KV_SEAROTHER();
Value KV_TAR();

}  // namespace kv
