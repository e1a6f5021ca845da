/*
 * Applies cursor moves to pairs of KV_SYSMEM fields, counting a field that holds no list as empty.
 */
#include "model/cursor.h"

#include "runtime/framework.h"

namespace kv {

namespace {
int64_t list_length(int list_field) {
  const Value& l = sysmem(list_field);
  return l.is_list() ? static_cast<int64_t>(l.size()) : 0;
}
}  // namespace

void move_sysmem_cursor(int cursor_field, int list_field, CursorMove m) {
  Value& cursor = sysmem(cursor_field);
  cursor = Value(moved_cursor(cursor.int_or(0), list_length(list_field), m));
}

Value sysmem_entry_at_cursor(int cursor_field, int list_field) {
  int64_t pos = sysmem(cursor_field).int_or(0);
  // The list can have shrunk or been replaced since the last move, so the position is checked
  // again.
  if (pos < 1 || pos > list_length(list_field)) return Value("");
  return sysmem(list_field)[static_cast<size_t>(pos)];
}

}  // namespace kv
