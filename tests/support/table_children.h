// Child bodies that a second process runs on the table named by its first argument, for tests of
// what one process's open or lock does to another's. Each answers 0 when it did what its name
// says; under ChildProcess::hold the child then keeps the open or the lock.
//   "open_exclusively"  opens the table exclusively
//   "open_shared"       opens it shared
//   "lock_record_1"     opens it shared and locks record 1
//   "lock_record_2"     opens it shared and locks record 2
//   "lock_whole_file"   opens it shared and locks the whole file
//   "take_everything"   opens it exclusively and locks the whole file: refused while any other
//                       open or lock of the table is held
#pragma once

#include <string>
#include <vector>

#include "base/dbf_table.h"

namespace kv::testing {

// Opens the table at args[0] in a fresh area and returns it (null when the open failed).
DbfTable* open_other(const std::vector<std::string>& args,
                     DbfTable::Share share = DbfTable::Share::kShared);

}  // namespace kv::testing
