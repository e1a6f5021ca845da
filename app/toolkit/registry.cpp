/*
 * Keeps the slots in a public variable of the process, so each function fetches the list through
 * registry() instead of holding one. Freeing blanks a slot and leaves the list's length alone,
 * which lets the scans free slots as they go.
 */
#include "app/toolkit/registry.h"

#include "base/process.h"
#include "base/text.h"

namespace kv::tk {

List& registry() {
  Value& v = process().publics.declare(kRegistryVar);
  // A value that is no list, such as that of a fresh variable, is replaced by an empty list.
  if (!v.is_list()) v = Value::new_list();
  return *v.list();
}

size_t add_slot(std::string_view kind, int64_t handle, std::string_view parent, const Value& id) {
  List& r = registry();
  r.push_back(Value::list_of({Value(kind), Value(handle), Value(parent), id}));
  return r.size();
}

bool free_slot(size_t position) {
  List& r = registry();
  if (position < 1 || position > r.size()) return false;
  // The list counts from 0, while positions and the fields of a slot count from 1.
  Value& slot = r[position - 1];
  if (!slot.is_list() || slot.size() < kSlotId || slot[kSlotKind].text_or_empty().empty())
    return false;
  slot[kSlotKind] = Value("");
  slot[kSlotHandle] = Value(0);
  return true;
}

bool free_hotkey(std::string_view parent, int64_t id) {
  List& r = registry();
  for (size_t i = 0; i < r.size(); ++i) {
    const Value& slot = r[i];
    if (slot.is_list() && slot.size() >= kSlotId && slot[kSlotKind].text_or_empty() == "HOTKEY" &&
        iequals(slot[kSlotParent].text_or_empty(), parent) && slot[kSlotId].int_or(-1) == id)
      return free_slot(i + 1);
  }
  return false;
}

void free_hotkeys_and_fonts() {
  List& r = registry();
  for (size_t i = 0; i < r.size(); ++i) {
    const Value& slot = r[i];
    if (!slot.is_list() || slot.size() < kSlotId) continue;
    const std::string& kind = slot[kSlotKind].text_or_empty();
    if (kind == "HOTKEY" || kind == "FONT") free_slot(i + 1);
  }
}

}  // namespace kv::tk
