// Inline reads through the framework's handles (RuntimeState) for the paths that run per fired
// resistance or per call by address. Each falls back to the checked accessor of
// runtime/framework.h, and its error, when something is unusual (before KV_ON, a table that a
// program replaced with something else, a short record).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/process.h"
#include "base/value.h"
#include "runtime/framework.h"
#include "runtime/state_cache.h"

namespace kv::handles {

[[gnu::always_inline]] inline RuntimeState& fw() { return runtime_state(); }

// field_of, text_or_empty and int_or(0), inline.
// The fallbacks are declared where they are used, so the common path passes no guard of a
// function-local static.
inline const Value& field(const Value& rec, int n) {
  if (rec.is_list()) {
    const List& l = *rec.list();
    if (n >= 1 && static_cast<size_t>(n) <= l.size()) return l[static_cast<size_t>(n) - 1];
  }
  static const Value kNil;
  return kNil;
}
inline const std::string& text(const Value& v) {
  if (v.is_text()) return v.text();
  static const std::string kEmpty;
  return kEmpty;
}
inline int64_t int_of(const Value& v) {
  if (!v.is_number()) return 0;
  const double d = v.num();
  if (std::fabs(d) < 9.2e18) [[likely]]  // false for NaN too
    return static_cast<int64_t>(d);
  if (!(d == d)) return 0;
  if (d >= 9.2e18) return INT64_MAX;
  return INT64_MIN;
}

// Equal texts, compared inline eight bytes at a time: addresses and code texts are short, and
// the library's compare is a call. A tail shorter than a word is read as words that overlap.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const size_t n = a.size();
  const char* p = a.data();
  const char* q = b.data();
  auto same = [&]<typename W>(W, size_t at) {
    W x, y;
    std::memcpy(&x, p + at, sizeof x);
    std::memcpy(&y, q + at, sizeof y);
    return x == y;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (!same(uint64_t{}, i)) return false;
    return same(uint64_t{}, n - 8);
  }
  if (n >= 4) return same(uint32_t{}, 0) && same(uint32_t{}, n - 4);
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

// The table in `slot` when it is whole; otherwise the checked accessor's answer (and error).
inline List& table(const RuntimeState& c, Value* slot) {
  return c.on && slot && slot->is_list() ? *slot->list() : fw_table(slot);
}
inline List& res(const RuntimeState& c) { return table(c, c.res); }
inline List& bindings(const RuntimeState& c) { return table(c, c.resistances); }
inline List& idle(const RuntimeState& c) { return table(c, c.idle); }
// The framework's own reference to `l` when `slot` holds it, else null: an index that holds it
// keeps its address from being taken by a table made later and taken for it.
inline const ListRef& owner_of(const Value* slot, const List& l) {
  return slot && slot->is_list() && slot->list().get() == &l ? slot->list() : kNoTable;
}
inline int64_t active(const RuntimeState& c) {
  return c.on && c.as ? int_of(*c.as) : active_server();
}
// KV_SYSMEM field n, or null when the record is not whole (the caller then uses sysmem()).
inline Value* sysmem_field(const RuntimeState& c, int n) {
  if (!c.on || !c.sysmem || !c.sysmem->is_list() || c.sysmem->size() < sm::kFields) return nullptr;
  return &(*c.sysmem)[static_cast<size_t>(n)];
}

// Whether code bindings must restore the checked work area first (restore_checked_work_area);
// outside the message check they need not, and most calls are made outside it.
inline bool checked_area_pending(const RuntimeState& c) {
  const Value* running = sysmem_field(c, sm::kCheckRunning);
  return !running || running->logical_or(false);
}

}  // namespace kv::handles
