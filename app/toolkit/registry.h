// The toolkit's control registry: one slot per window, control, font and hot key, published
// as the public variable TK_CONTROLS for code texts; the toolkit frees its hot keys and fonts
// slot by slot when the error handler asks. A slot is a list {kind, handle, parent, id}; a
// freed slot keeps its position with kind "" so that positions stay valid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/value.h"

namespace kv::tk {

inline constexpr const char* kRegistryVar = "TK_CONTROLS";

enum SlotField : int { kSlotKind = 1, kSlotHandle = 2, kSlotParent = 3, kSlotId = 4 };

// The registry list (created empty on first use).
List& registry();
// Appends a slot and returns its position (from 1).
size_t add_slot(std::string_view kind, int64_t handle, std::string_view parent, const Value& id);
// Frees the slot at a position; false when there is none or it is free already.
bool free_slot(size_t position);
// Frees the HOTKEY slot of the parent and id; false when there is none.
bool free_hotkey(std::string_view parent, int64_t id);
// Frees every HOTKEY and FONT slot.
void free_hotkeys_and_fonts();

}  // namespace kv::tk
