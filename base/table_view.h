// What a kept index has read of the table it describes. The framework's tables only grow, but a
// program may put another table in a table's place or cut one; the view holds the table it read,
// so that no table made later can take its address, and how many records it has indexed. An
// index built on it asks holds() before it trusts what it keeps and catch_up() before it reads.
#pragma once

#include <cstddef>

#include "base/value.h"

namespace kv {

inline const ListRef kNoTable;  // the owner of a table that no framework variable holds

class TableView {
 public:
  // Whether `table` is the table viewed and still holds every record indexed.
  bool holds(const List& table) const { return table_.get() == &table && indexed_ <= table.size(); }
  // The same, with no record added since: whatever the index says of a miss still holds.
  bool current(const List& table) const {
    return table_.get() == &table && indexed_ == table.size();
  }

  // Brings the view up to `table`, whose owner (the framework's reference to it) is `owner`:
  // when the view does not hold `table`, `restart()` is called so that the index drops what it
  // kept, and `table` is viewed from its first record. Then `add(i)` is called for each record
  // `i` (from 0) not indexed yet. Returns whether the view started anew. A table without an
  // owner (null) is never held, so it is indexed anew on every catch-up.
  template <typename Restart, typename Add>
  bool catch_up(const List& table, const ListRef& owner, Restart&& restart, Add&& add) {
    const bool fresh = !holds(table);
    if (fresh) {
      restart();
      table_ = owner.get() == &table ? owner : nullptr;
      indexed_ = 0;
    }
    for (; indexed_ < table.size(); ++indexed_) add(indexed_);
    return fresh;
  }
  // Views the whole of `table` as read, for a result taken from all of its records at once.
  void read_whole(const ListRef& table) {
    table_ = table;
    indexed_ = table ? table->size() : 0;
  }
  // Whether the view is of `table`, whatever has become of its records.
  bool of(const List& table) const { return table_.get() == &table; }
  // Counts the first `n` records as indexed, after the index has mended its entries for records
  // removed from the table it views.
  void mended(size_t n) { indexed_ = n; }
  // Forgets the table: the next catch-up starts anew.
  void reset() {
    table_.reset();
    indexed_ = 0;
  }
  size_t indexed() const { return indexed_; }

 private:
  ListRef table_;  // held, so that its address stays its own while it is viewed
  size_t indexed_ = 0;
};

}  // namespace kv
