#include "runtime/binding_index.h"

#include <bit>
#include <cstring>
#include <utility>

#include "base/text.h"
#include "runtime/circuits.h"
#include "runtime/handles.h"

namespace kv {

namespace {

using key_words::kHigh;
using key_words::kNoCase;
using key_words::kOnes;
using key_words::load8;

// Eight characters upper-cased at once: each byte from 'a' to 'z' loses its 0x20 bit.
inline uint64_t upper8(uint64_t w) {
  const uint64_t low7 = w & ~kHigh;
  const uint64_t from_a = low7 + (0x80 - 'a') * kOnes;      // high bit set for >= 'a'
  const uint64_t past_z = low7 + (0x80 - 'z' - 1) * kOnes;  // high bit set for > 'z'
  const uint64_t lower = (from_a ^ past_z) & ~w & kHigh;
  return w ^ (lower >> 2);
}

// Where an address's argument part begins: its first "(", or its end.
inline size_t paren_of(std::string_view address) {
  const char* p = address.data();
  const size_t n = address.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (const uint64_t found = key_words::parens_in(load8(p + i)))
      return i + static_cast<size_t>(__builtin_ctzll(found) / 8);
  for (; i < n; ++i)
    if (p[i] == '(') return i;
  return n;
}

// The part of an address a binding is found by: before `paren`, trimmed.
inline std::string_view address_proper(std::string_view address, size_t paren) {
  size_t n = paren;
  size_t i = 0;
  while (i < n && key_words::leading_blank(address[i])) ++i;
  while (n > i && address[n - 1] == ' ') --n;
  return address.substr(i, n - i);
}

// Whether two keys of one size (at least 8 bytes) are equal without regard to case, eight bytes
// at a time, the last word ending at their end.
bool same_long(const char* a, const char* b, size_t n) {
  size_t i = 0;
  for (; i + 8 < n; i += 8)
    if (upper8(load8(a + i)) != upper8(load8(b + i))) return false;
  return upper8(load8(a + n - 8)) == upper8(load8(b + n - 8));
}

}  // namespace

void BindingIndex::key_of(std::string_view address, std::string& key) {
  std::string_view proper = address_proper(address, paren_of(address));
  key.resize(proper.size());
  const char* from = proper.data();
  char* to = key.data();
  size_t n = proper.size();
  for (; n >= 8; n -= 8, from += 8, to += 8) {
    const uint64_t w = upper8(load8(from));
    std::memcpy(to, &w, 8);
  }
  for (; n > 0; --n, ++from, ++to) *to = upper_char(*from);
}

uint64_t BindingIndex::hash_of(std::string_view key, int64_t server) const {
  const char* p = key.data();
  const size_t n = key.size();
  if (n <= 8 * kInlineWords) {
    uint64_t w[kInlineWords];
    key_words::read(p, n, w);
    return key_words::hash(w, n, server);
  }
  // Sixteen bytes per product, the last sixteen ending at the key's end.
  uint64_t h = static_cast<uint64_t>(server) * 0x8EBC6AF09C88C6E3ull ^ n;
  size_t i = 0;
  for (; i + 16 < n; i += 16)
    h = key_words::mum((load8(p + i) & kNoCase) ^ h ^ 0xA0761D6478BD642Full,
                       (load8(p + i + 8) & kNoCase) ^ 0xE7037ED1A0B428DBull);
  return key_words::mum((load8(p + n - 16) & kNoCase) ^ h ^ 0x589965CC75374CC3ull,
                        (load8(p + n - 8) & kNoCase) ^ 0x1D8E4E27C47D124Full);
}

void BindingIndex::make_slots(size_t count) {
  // Zero-filled: an empty slot is all zeros.
  slot_block_ = platform::PageBlock(count * sizeof(Slot));
  slots_ = static_cast<Slot*>(slot_block_.data());
  ctrl_.assign(count + 8, 0);
  ++layout_;
  mask_ = count - 1;
  shift_ = static_cast<unsigned>(64 - std::countr_zero(count));
}

void BindingIndex::restart() {
  make_slots(16);
  used_ = 0;
  long_keys_.clear();
  entries_.clear();
  ++generation_;
}

void BindingIndex::clear() {
  view_.reset();
  restart();
}

void BindingIndex::catch_up(const List& bindings, const Value* holder) {
  catch_up(bindings, handles::owner_of(holder, bindings));
}

void BindingIndex::catch_up(const List& bindings, const ListRef& owner) {
  view_.catch_up(
      bindings, owner, [this] { restart(); }, [&](size_t i) { add(bindings[i], i + 1); });
}

void BindingIndex::set_ctrl(size_t i, uint8_t c) {
  ctrl_[i] = c;
  if (i < 8) ctrl_[slot_count() + i] = c;
}

size_t BindingIndex::free_slot(uint64_t hash) const {
  size_t i = hash >> shift_;
  while (ctrl_[i]) i = (i + 1) & mask_;
  return i;
}

void BindingIndex::grow() {
  const platform::PageBlock old_block = std::move(slot_block_);
  const Slot* old = slots_;
  const size_t old_count = slot_count();
  const std::vector<uint8_t> old_ctrl = std::move(ctrl_);
  make_slots(old_count * 2);
  for (size_t k = 0; k < old_count; ++k) {
    const Slot& s = old[k];
    if (!old_ctrl[k]) continue;
    // A short key's hash is taken of the words it is held in.
    uint64_t h;
    if (s.size <= 8 * kInlineWords) {
      h = key_words::hash(s.key, s.size, s.server);
    } else {
      h = hash_of(std::string_view(long_keys_).substr(s.key[0], s.size), s.server);
    }
    const size_t i = free_slot(h);
    set_ctrl(i, static_cast<uint8_t>(tag_of(h)));
    slots_[i] = s;
    s.entry->slot = i;
  }
}

const BindingIndex::Slot* BindingIndex::probe(uint64_t hash, int64_t server, const uint64_t* words,
                                              size_t size) const {
  const uint8_t tag = static_cast<uint8_t>(tag_of(hash));
  for (size_t i = hash >> shift_;; i = (i + 1) & mask_) {
    if (!ctrl_[i]) return nullptr;
    if (ctrl_[i] != tag) continue;
    // The words of two keys of one size hold the same bytes in the same places.
    const Slot& s = slots_[i];
    if (s.size == size && s.server == server && upper8(s.key[0]) == upper8(words[0]) &&
        upper8(s.key[1]) == upper8(words[1]) && upper8(s.key[2]) == upper8(words[2]) &&
        upper8(s.key[3]) == upper8(words[3]))
      return &s;
  }
}

const BindingIndex::Slot* BindingIndex::probe_long(uint64_t hash, int64_t server,
                                                   std::string_view key) const {
  const uint8_t tag = static_cast<uint8_t>(tag_of(hash));
  for (size_t i = hash >> shift_;; i = (i + 1) & mask_) {
    if (!ctrl_[i]) return nullptr;
    const Slot& s = slots_[i];
    if (ctrl_[i] == tag && s.size == key.size() && s.server == server &&
        same_long(long_keys_.data() + s.key[0], key.data(), key.size()))
      return &s;
  }
}

void BindingIndex::add(const Value& record, size_t position) {
  const int64_t server = handles::int_of(handles::field(record, binding::kServer));
  const std::string_view address = handles::text(handles::field(record, binding::kAddress));
  const std::string_view key = address_proper(address, paren_of(address));
  const bool inline_key = key.size() <= 8 * kInlineWords;
  uint64_t w[kInlineWords];
  if (inline_key) key_words::read(key.data(), key.size(), w);
  const uint64_t h = hash_of(key, server);
  if (inline_key ? probe(h, server, w, key.size()) : probe_long(h, server, key))
    return;  // the first binding wins

  const size_t i = free_slot(h);
  set_ctrl(i, static_cast<uint8_t>(tag_of(h)));
  Slot& s = slots_[i];
  s.size = static_cast<uint32_t>(key.size());
  s.server = server;
  if (inline_key) {
    std::memcpy(s.key, w, sizeof s.key);
  } else {
    s.key[0] = long_keys_.size();
    long_keys_ += key;
  }
  entries_.push_back(Entry{position, {}, i});
  s.entry = &entries_.back();
  s.tree = nullptr;
  if (++used_ * 8 > slot_count() * 7) grow();
}

BindingIndex::Hit BindingIndex::lookup_slow(int64_t server, std::string_view address) {
  const size_t paren = paren_of(address);
  const std::string_view key = address_proper(address, paren);
  const uint64_t h = hash_of(key, server);
  const Slot* s;
  if (key.size() <= 8 * kInlineWords) {
    uint64_t w[kInlineWords];
    key_words::read(key.data(), key.size(), w);
    s = probe(h, server, w, key.size());
  } else {
    s = probe_long(h, server, key);
  }
  return s ? Hit{s->entry, s->tree, paren} : Hit{nullptr, nullptr, paren};
}

BindingIndex::Hit BindingIndex::lookup_other(int64_t server, std::string_view address) {
  const size_t n = address.size();
  if (n > 8 * kInlineWords) return lookup_slow(server, address);
  uint64_t words[kInlineWords];
  key_words::read(address.data(), n, words);
  const bool plain = n == 0 || (!key_words::leading_blank(address[0]) && address[n - 1] != ' ' &&
                                !(key_words::parens_in(words[0]) | key_words::parens_in(words[1]) |
                                  key_words::parens_in(words[2]) | key_words::parens_in(words[3])));
  if (!plain) return lookup_slow(server, address);
  // Its own key: in another case, or behind a slot whose tag is the same.
  const Slot* s = probe(key_words::hash(words, n, server), server, words, n);
  return s ? Hit{s->entry, s->tree, n} : Hit{nullptr, nullptr, n};
}

void BindingIndex::keep_tree(Entry& entry, std::shared_ptr<const Expr> tree) {
  entry.expr = std::move(tree);
  if (slots_ && entry.slot < slot_count() && slots_[entry.slot].entry == &entry)
    slots_[entry.slot].tree = entry.expr.get();
}

size_t BindingIndex::memory() const {
  return slot_block_.memory() + ctrl_.capacity() + long_keys_.capacity() +
         entries_.size() * sizeof(Entry);
}

}  // namespace kv
