// Finds the first record of a server by a key (a trimmed name, case ignored, or a number) in
// KV_CLASSES or KV_OBJECTS without walking the table, so a member path costs the same with ten
// objects as with ten thousand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/table_view.h"
#include "base/text.h"
#include "base/value.h"
#include "comm/class_records.h"
#include "model/atoms.h"

namespace kv {

class FirstRecordIndex {
 public:
  // Records are keyed by field `key_field` (a text, compared trimmed and without regard to
  // case; a number is keyed by its integer text) and grouped by the server in field 1.
  explicit FirstRecordIndex(int key_field) : key_field_(key_field) {}

  // The position (from 1) of the first record of `server` in `table` whose key equals `key`
  // (trimmed, case ignored), or 0. `writes` counts the times the table was handed out for
  // changes in place: when it has moved since the last call, the table is indexed anew. New
  // records at the end are indexed when first needed; a table that was replaced or shortened is
  // indexed anew, and so it is before a miss or a found record that no longer carries the key
  // is reported. A record removed from the middle must be reported with clear().
  size_t find(const ListRef& table, uint64_t writes, int64_t server, std::string_view key);
  // The same for a table handed out for no change in place since the last call.
  size_t find(const ListRef& table, int64_t server, std::string_view key) {
    return find(table, writes_, server, key);
  }
  void clear();

  // The key of a number field: its integer text.
  static std::string number_key(int64_t n) { return std::to_string(n); }

 private:
  bool key_of(const Value& record, int64_t& server, std::string& key) const;
  void catch_up(const ListRef& table);
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return CaseInsensitiveHash{}(s); }
  };
  using Map = std::unordered_map<std::string, size_t, Hash, CaseInsensitiveEq>;

  int key_field_;
  TableView view_;
  uint64_t writes_ = 0;  // as last seen
  std::unordered_map<int64_t, Map> by_server_;
  std::string scratch_;
};

// What a class's attribute path and method path found, per server and path text, kept while
// the tables it was found in are unchanged. Atoms, shells, subshells, circuits, branches and
// resistances are only ever appended, so a table of the same list and length holds the same
// records. Electrons leave KV_VARS or move to another subshell only where the data model raises
// its count of edits, and are renamed in place: the positions of a subshell's electrons are kept
// while that count holds and caught up with what was appended, and each is read anew.
class MemberPathCache {
 public:
  struct Attributes {
    TableView atoms, shells, subshells;  // each read whole
    SubshellIds ids;
    TableView vars;                 // KV_VARS, as far as `electrons` was caught up
    uint64_t var_edits = 0;         // the data model's count of edits `electrons` holds for
    std::vector<size_t> electrons;  // positions in KV_VARS of the electrons of `ids`, from 0
  };
  struct Methods {
    TableView circuits, branches, resistances;  // each read whole
    std::vector<size_t> positions;              // in KV_RES, from 1
  };
  // The entry for the path, made empty on first use.
  Attributes& attributes(int64_t server, std::string_view path) {
    return attributes_[key(server, path)];
  }
  Methods& methods(int64_t server, std::string_view path) { return methods_[key(server, path)]; }

 private:
  const std::string& key(int64_t server, std::string_view path) {
    key_ = std::to_string(server);
    key_ += '\n';
    key_ += path;
    return key_;
  }
  std::unordered_map<std::string, Attributes> attributes_;
  std::unordered_map<std::string, Methods> methods_;
  std::string key_;
};

// What the class-and-object layer keeps beside its two tables.
struct ObjectIndexes {
  FirstRecordIndex class_by_number{cls::kNumber};
  FirstRecordIndex class_by_name{cls::kName};
  FirstRecordIndex object_by_name{obj::kName};
  MemberPathCache member_paths;
  // Raised each time a table is handed out for changes in place (class_table_ref(),
  // object_table_ref()): a record renamed there may now be the first of its name.
  uint64_t class_writes = 0, object_writes = 0;
  void clear_classes() {
    class_by_number.clear();
    class_by_name.clear();
  }
};

}  // namespace kv
