// Virtual data files: tables kept in the data model. A details subshell describes the fields
// (one variable per field, named NAME_TYPE_WIDTH) and a data subshell holds the records (one
// electron per record, valued with the list of its field values). One file is open at a time.
#pragma once

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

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

}  // namespace kv
