/*
 * Registers bodies, before main runs, that a fresh start of the test program looks up by name;
 * each opens the table through open_other and answers 0 or 1.
 */
#include "support/table_children.h"

#include "support/child_process.h"

namespace kv::testing {

// Without an argument at() throws, which run_body answers with 3, apart from the 1 of a failed
// open.
DbfTable* open_other(const std::vector<std::string>& args, DbfTable::Share share) {
  return DbfTable::open(args.at(0), share) > 0 ? DbfTable::selected() : nullptr;
}

namespace {

KV_CHILD_BODY(open_exclusively) { return open_other(args, DbfTable::Share::kExclusive) ? 0 : 1; }
KV_CHILD_BODY(open_shared) { return open_other(args) ? 0 : 1; }
KV_CHILD_BODY(lock_record_1) {
  DbfTable* o = open_other(args);
  return o && o->lock_record(1) ? 0 : 1;
}
KV_CHILD_BODY(lock_record_2) {
  DbfTable* o = open_other(args);
  return o && o->lock_record(2) ? 0 : 1;
}
KV_CHILD_BODY(lock_whole_file) {
  DbfTable* o = open_other(args);
  return o && o->lock_file() ? 0 : 1;
}
KV_CHILD_BODY(take_everything) {
  DbfTable* o = open_other(args, DbfTable::Share::kExclusive);
  return o && o->lock_file() ? 0 : 1;
}

}  // namespace
}  // namespace kv::testing
