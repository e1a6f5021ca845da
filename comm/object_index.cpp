#include "comm/object_index.h"

#include <cmath>

namespace kv {

void FirstRecordIndex::clear() {
  view_.reset();
  by_server_.clear();
}

bool FirstRecordIndex::key_of(const Value& record, int64_t& server, std::string& key) const {
  if (!record.is_list() || record.size() < static_cast<size_t>(key_field_)) return false;
  const Value& s = record[1];
  if (!s.is_number()) return false;
  server = s.int_or(0);
  const Value& k = record[static_cast<size_t>(key_field_)];
  if (k.is_text()) {
    key.assign(trim_view(k.text()));
  } else if (k.is_number() && k.num() == std::floor(k.num())) {
    key = number_key(k.int_or(0));
  } else {
    return false;
  }
  return true;
}

void FirstRecordIndex::catch_up(const ListRef& table) {
  int64_t server = 0;
  view_.catch_up(
      *table, table, [this] { by_server_.clear(); },
      [&](size_t i) {
        if (key_of((*table)[i], server, scratch_))
          by_server_[server].try_emplace(scratch_, i + 1);  // the first record wins
      });
}

size_t FirstRecordIndex::find(const ListRef& table, uint64_t writes, int64_t server,
                              std::string_view key) {
  key = trim_view(key);
  bool fresh = writes != writes_ || !view_.holds(*table);
  for (;;) {
    if (fresh) {
      clear();
      writes_ = writes;
    }
    catch_up(table);
    if (auto s = by_server_.find(server); s != by_server_.end()) {
      if (auto it = s->second.find(key); it != s->second.end()) {
        // A program can rewrite a record in place through a reference it kept: trust the
        // position only while it still fits.
        int64_t found_server = 0;
        if (key_of((*table)[it->second - 1], found_server, scratch_) && found_server == server &&
            iequals(scratch_, key))
          return it->second;
      }
    }
    // A miss ends the caller's work, so looking once more over the whole table costs nothing
    // that matters, and it sees records renamed in place.
    if (fresh) return 0;
    fresh = true;
  }
}

}  // namespace kv
