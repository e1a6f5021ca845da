// Numbered work areas: each holds one open table known by its alias; one area is selected at a
// time and table operations act on it. Tables come in through the AreaTable seam, so this
// bookkeeping does not depend on a file format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class AreaTable {
 public:
  virtual ~AreaTable() = default;
  virtual const std::string& alias() const = 0;
  virtual int64_t recno() const = 0;    // current record number, from 1
  virtual void go(int64_t record) = 0;  // moves to a record number
  virtual void close() = 0;             // releases locks and the file; idempotent
};

class WorkAreas {
 public:
  // Puts the table in the first free area (numbered from 1) and selects it.
  int open(std::unique_ptr<AreaTable> table);
  // The area the next open puts its table in.
  int first_free() const;
  // Selects the area of the table with that alias (compared without regard to case);
  // false, and nothing changes, when no open table has it.
  bool select(std::string_view alias);
  void select(int area) { selected_ = area; }
  int selected() const { return selected_; }
  // The table in the selected area, or null.
  AreaTable* current() const;
  AreaTable* find(std::string_view alias) const;
  // Alias of the selected area's table, or empty when the selected area holds none.
  std::string selected_alias() const;
  // Record number in the selected area, 0 when it holds no table.
  int64_t recno() const;
  void close(int area);
  void close_all();
  size_t open_count() const;

 private:
  std::vector<std::unique_ptr<AreaTable>> areas_;  // index + 1 is the area number
  int selected_ = 1;
};

}  // namespace kv
