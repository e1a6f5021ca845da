/*
 * Holds the open tables in a vector whose slots are emptied on closing but not removed, so the
 * other areas keep their numbers. open() refills the lowest empty slot before it adds one. The
 * selected number may name an area without a table; current() settles that for selected_alias()
 * and recno().
 */
#include "base/work_areas.h"

#include "base/text.h"

namespace kv {

int WorkAreas::open(std::unique_ptr<AreaTable> table) {
  for (size_t i = 0; i < areas_.size(); ++i) {
    if (!areas_[i]) {
      areas_[i] = std::move(table);
      selected_ = static_cast<int>(i + 1);
      return selected_;
    }
  }
  areas_.push_back(std::move(table));
  selected_ = static_cast<int>(areas_.size());
  return selected_;
}

// Searches as open() does: with areas 1 and 3 in use it gives 2, with 1 and 2 in use it gives 3.
int WorkAreas::first_free() const {
  for (size_t i = 0; i < areas_.size(); ++i)
    if (!areas_[i]) return static_cast<int>(i + 1);
  return static_cast<int>(areas_.size() + 1);
}

bool WorkAreas::select(std::string_view alias) {
  for (size_t i = 0; i < areas_.size(); ++i) {
    if (areas_[i] && iequals(areas_[i]->alias(), trim_view(alias))) {
      selected_ = static_cast<int>(i + 1);
      return true;
    }
  }
  return false;
}

AreaTable* WorkAreas::current() const {
  // select(int) stores its number unchecked, and area 1 is selected before any exists, so the
  // range is tested before indexing.
  if (selected_ < 1 || static_cast<size_t>(selected_) > areas_.size()) return nullptr;
  return areas_[static_cast<size_t>(selected_) - 1].get();
}

AreaTable* WorkAreas::find(std::string_view alias) const {
  for (const auto& a : areas_)
    if (a && iequals(a->alias(), trim_view(alias))) return a.get();
  return nullptr;
}

std::string WorkAreas::selected_alias() const {
  AreaTable* t = current();
  return t ? t->alias() : std::string();
}

int64_t WorkAreas::recno() const {
  AreaTable* t = current();
  return t ? t->recno() : 0;
}

void WorkAreas::close(int area) {
  if (area < 1 || static_cast<size_t>(area) > areas_.size()) return;
  auto& slot = areas_[static_cast<size_t>(area) - 1];
  if (slot) {
    // The selection stays where it was: after its own area is closed, current() gives null.
    slot->close();
    slot.reset();
  }
}

void WorkAreas::close_all() {
  for (size_t i = 0; i < areas_.size(); ++i) close(static_cast<int>(i + 1));
  selected_ = 1;
}

size_t WorkAreas::open_count() const {
  size_t n = 0;
  for (const auto& a : areas_)
    if (a) ++n;
  return n;
}

}  // namespace kv
