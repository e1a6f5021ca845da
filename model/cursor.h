// The data model's list cursors: positions from 1 over a list, 0 for none. Each cursor lives in
// a KV_SYSMEM field beside the list it walks.
#pragma once

#include <cstdint>

#include "base/value.h"

namespace kv {

enum class CursorMove { kFirst, kLast, kNext, kPrev };

// The cursor after a move over a list of `len` entries: first gives 1 (0 on an empty list),
// last the length, next stops at the last entry and previous at the first (and stays at 0).
inline int64_t moved_cursor(int64_t pos, int64_t len, CursorMove m) {
  switch (m) {
    case CursorMove::kFirst:
      return len > 0 ? 1 : 0;
    case CursorMove::kLast:
      return len > 0 ? len : 0;
    case CursorMove::kNext:
      return pos < len ? pos + 1 : pos;
    case CursorMove::kPrev:
      return pos > 1 ? pos - 1 : pos;
  }
  return pos;
}

// Moves the cursor in KV_SYSMEM field `cursor_field` over the list in field `list_field`.
void move_sysmem_cursor(int cursor_field, int list_field, CursorMove m);
// The entry of the list in `list_field` at the cursor in `cursor_field`, or the empty text when
// there is none.
Value sysmem_entry_at_cursor(int cursor_field, int list_field);

}  // namespace kv
