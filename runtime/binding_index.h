// The index that finds a server's first code binding for an address without scanning
// KV_RESISTANCES: an open-addressing table whose slot holds the key and what a call needs (the
// binding's entry and its parsed tree), so that a call by address reads one slot of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/table_view.h"
#include "base/value.h"
#include "platform/memory.h"

namespace kv {

struct Expr;

// Keys read a word at a time, for the index's slots and its hash.
namespace key_words {

inline uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline uint64_t load4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
// A key of up to 32 bytes as four words: the words at its start and at its end, overlapping
// where it is shorter, and zero where it has no bytes. The same bytes and size give the same
// words, so two keys of one size compare as their words do.
[[gnu::always_inline]] inline void read(const char* p, size_t n, uint64_t (&w)[4]) {
  if (n > 16) {
    w[0] = load8(p);
    w[1] = load8(p + 8);
    w[2] = load8(p + n - 16);
    w[3] = load8(p + n - 8);
    return;
  }
  w[2] = w[3] = 0;
  if (n >= 8) {
    w[0] = load8(p);
    w[1] = load8(p + n - 8);
    return;
  }
  w[1] = 0;
  if (n >= 4) {
    w[0] = load4(p) | load4(p + n - 4) << 32;
  } else if (n > 0) {
    const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    w[0] = byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
  } else {
    w[0] = 0;
  }
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;
// All but bit 5 of each byte, the one bit in which a letter's two cases differ: a hash of the
// words without it is the same for every case of a key (other bytes that differ only there,
// such as "@" and "`", then only share a hash).
constexpr uint64_t kNoCase = ~(0x20 * kOnes);

// The bytes of `w` that are zero, as their high bits: the lowest bit set is exact, those above
// it may not be.
inline uint64_t zero_bytes(uint64_t w) { return (w - kOnes) & ~w & kHigh; }
// The same for the bytes that are "(".
inline uint64_t parens_in(uint64_t w) { return zero_bytes(w ^ ('(' * kOnes)); }

__extension__ typedef unsigned __int128 Wide;
// The two halves of the full product, folded: each bit of the result depends on the bits of
// both factors.
inline uint64_t mum(uint64_t a, uint64_t b) {
  const Wide r = static_cast<Wide>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// The hash of a key of up to 32 bytes, for the server, the same for every case of its letters:
// two products, side by side.
inline uint64_t hash(const uint64_t (&w)[4], size_t n, int64_t server) {
  const uint64_t seed = static_cast<uint64_t>(server) * 0x8EBC6AF09C88C6E3ull ^ n;
  return mum((w[0] & kNoCase) ^ seed ^ 0xA0761D6478BD642Full,
             (w[1] & kNoCase) ^ 0xE7037ED1A0B428DBull) ^
         mum((w[2] & kNoCase) ^ 0x589965CC75374CC3ull, (w[3] & kNoCase) ^ 0x1D8E4E27C47D124Full);
}

inline bool leading_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace key_words

// Finds the first binding of a server for an address (trimmed, before its first "(", without
// regard to case). Kept in step with KV_RESISTANCES, which only grows: new records are indexed
// when they are first needed, and a table put in its place, cut, or handed out for changes in
// place (binding_table()) is indexed anew.
class BindingIndex {
  struct Slot;

 public:
  struct Entry {
    size_t position = 0;  // in KV_RESISTANCES, from 1
    // The tree of the binding's code text once parsed, so a call needs no parse lookup. Set
    // through keep_tree(). The text changes only through binding_table(), which discards the
    // entries.
    std::shared_ptr<const Expr> expr;
    size_t slot = 0;  // the index's own: where its slot is
  };
  // What a look-up found.
  struct Hit {
    Entry* entry = nullptr;      // null: no binding
    const Expr* tree = nullptr;  // entry->expr, read without reaching the entry; null until parsed
    size_t paren = 0;            // where the address's argument part begins: its "(", or its end
  };
  // The slot found last through a memo: calls come in runs of one address, and a call of the
  // same address again (as given, the key as bound of at most 32 bytes) for the same server
  // compares it with that slot's key and skips the hash and the control bytes. Trusted while
  // the index's slots stay where they are (layout).
  struct Memo {
    const Slot* slot = nullptr;  // null: nothing kept
    uint64_t layout = 0;
    int64_t server = 0;
  };
  // The first binding of `server` in `bindings` for `address`, which may carry an argument
  // part. `holder` is the framework's variable KV_RESISTANCES, which should hold the table
  // (null when there is none). The entry stays valid while generation() is unchanged and the
  // index holds() the table. With a memo, a call of the address found last is answered from
  // it, and what is found is kept in it.
  [[gnu::always_inline]] Hit lookup(const List& bindings, const Value* holder, int64_t server,
                                    std::string_view address, Memo* memo = nullptr) {
    if (!view_.current(bindings)) [[unlikely]]
      catch_up(bindings, holder);
    return lookup_current(server, address, memo);
  }
  // What a call needs of a binding found the short way.
  struct Found {
    Entry* entry = nullptr;      // null: not found so; lookup_rest() tells
    const Expr* tree = nullptr;  // null until parsed
  };
  // The first binding of `server` for `address` when the address is a key as bound (at most 32
  // bytes, no blank to trim, no argument part, the same case) and the index is up to date with
  // `bindings`: the short way of lookup(), with its memo. Nulls in every other case, where
  // lookup() gives the answer.
  [[gnu::always_inline]] Found lookup_as_bound(const List& bindings, int64_t server,
                                               std::string_view address, Memo* memo) {
    if (!view_.current(bindings)) [[unlikely]]
      return {};
    const Slot* s = find_as_bound(server, address, memo);
    return s ? Found{s->entry, s->tree} : Found{};
  }
  // lookup() of an address that lookup_as_bound() did not find with its memo.
  Hit lookup_rest(const List& bindings, const Value* holder, int64_t server,
                  std::string_view address, Memo* memo) {
    if (view_.current(bindings)) [[likely]]
      return lookup_other(server, address);
    catch_up(bindings, holder);
    return lookup_current(server, address, memo);
  }
  // The same as lookup(), without a memo, where `owner` is the framework's reference to the
  // table, or null.
  Entry* find(const List& bindings, const ListRef& owner, int64_t server,
              std::string_view address) {
    if (!view_.current(bindings)) [[unlikely]]
      catch_up(bindings, owner);
    return lookup_current(server, address, nullptr).entry;
  }
  // Keeps `tree` as the parsed code text of `entry`, an entry of this index found since its
  // generation last changed.
  void keep_tree(Entry& entry, std::shared_ptr<const Expr> tree);
  // Drops every entry: the table's records may have changed in place.
  void clear();
  // Whether the index describes `bindings`, every record it indexed still there.
  bool holds(const List& bindings) const { return view_.holds(bindings); }
  // Changes whenever entries are discarded (the table was replaced, or clear()). A caller that
  // keeps an Entry* or a miss may trust it while this holds, the index holds() the table and,
  // for a miss, the table's size is unchanged.
  uint64_t generation() const { return generation_; }
  // Bytes the index holds beyond the table, for the benchmarks' memory figures.
  size_t memory() const;

  // The key a binding is found by: the address before its first "(", trimmed and upper-cased
  // (the letters a to z only).
  static void key_of(std::string_view address, std::string& key);

 private:
  static constexpr size_t kInlineWords = 4;  // a key up to 32 bytes is held in its slot
  // One slot, one cache line: what the key is and what a call needs.
  struct alignas(64) Slot {
    uint32_t size = 0;  // of the key
    uint32_t pad = 0;
    int64_t server = 0;
    Entry* entry = nullptr;
    const Expr* tree = nullptr;  // entry->expr.get() once parsed, else null
    // The key as first bound (trimmed, before its "("), in key_words; for a key over 32 bytes,
    // key[0] is where it begins in long_keys_.
    uint64_t key[kInlineWords] = {};
  };
  static_assert(sizeof(Slot) == 64, "one cache line per slot");
  static_assert(std::is_trivially_copyable_v<Slot>, "slots live in zero-filled raw memory");
  // A slot's control byte: 0 when it is empty, else seven bits of its key's hash and the eighth.
  static uint64_t tag_of(uint64_t hash) { return (hash & 0x7F) | 0x80; }

  void catch_up(const List& bindings, const ListRef& owner);
  void catch_up(const List& bindings, const Value* holder);
  // The slot of an address that is a key as bound, found without a copy: at most 32 bytes, no
  // blank to trim, no argument part, the same case (or null). Its words are read once, and the
  // slot it hashes to holds it as given. In an index brought up to date.
  [[gnu::always_inline]] const Slot* find_as_bound(int64_t server, std::string_view address,
                                                   Memo* memo) {
    const char* p = address.data();
    const size_t n = address.size();
    if (n > 8 * kInlineWords) [[unlikely]]
      return nullptr;
    uint64_t w[kInlineWords];
    key_words::read(p, n, w);
    const auto same_key = [&](const Slot& s) {
      return s.size == n &&
             ((s.key[0] ^ w[0]) | (s.key[1] ^ w[1]) | (s.key[2] ^ w[2]) | (s.key[3] ^ w[3])) == 0;
    };
    if (memo && memo->layout == layout_ && memo->server == server) {
      // The last word first: addresses of one size mostly differ at their end.
      const Slot& s = *memo->slot;
      if (s.key[3] == w[3] && same_key(s)) return &s;
    }
    const uint64_t h = key_words::hash(w, n, server);
    // The home slot's control byte and the seven after it: the first that holds the key's tag
    // is where the key is, unless that tag is another key's too (or past the end of its run of
    // slots), which the key's compare tells.
    const size_t home = h >> shift_;
    // Most keys sit in their home slot: its line is asked for while the control bytes are read.
    __builtin_prefetch(&slots_[home]);
    const uint64_t c = key_words::load8(reinterpret_cast<const char*>(ctrl_.data()) + home);
    const uint64_t same = key_words::zero_bytes(c ^ (tag_of(h) * key_words::kOnes));
    if (!same) [[unlikely]]
      return nullptr;
    const Slot& s = slots_[(home + static_cast<size_t>(__builtin_ctzll(same) / 8)) & mask_];
    if (s.server != server || !same_key(s)) [[unlikely]]
      return nullptr;
    if (memo) *memo = Memo{&s, layout_, server};
    return &s;
  }
  // A look-up in the index brought up to date.
  [[gnu::always_inline]] Hit lookup_current(int64_t server, std::string_view address, Memo* memo) {
    if (const Slot* s = find_as_bound(server, address, memo)) [[likely]]
      return Hit{s->entry, s->tree, address.size()};
    return lookup_other(server, address);
  }

  void restart();
  // Gives the index `count` empty slots, `count` a power of two.
  void make_slots(size_t count);
  size_t slot_count() const { return mask_ + 1; }
  void add(const Value& record, size_t position);
  void grow();
  // The hash of a key of any size, the same for every case of its letters.
  uint64_t hash_of(std::string_view key, int64_t server) const;
  // Where a new key of this hash goes: its first free slot.
  size_t free_slot(uint64_t hash) const;
  void set_ctrl(size_t i, uint8_t c);
  // The slot of the server's key (trimmed, before its "(") of this hash, compared without
  // regard to case, or null: a key of at most 32 bytes given as its key_words, a longer one as
  // its text.
  const Slot* probe(uint64_t hash, int64_t server, const uint64_t* words, size_t size) const;
  const Slot* probe_long(uint64_t hash, int64_t server, std::string_view key) const;
  // A look-up of any address, trimmed and cut at its "(" first.
  Hit lookup_slow(int64_t server, std::string_view address);
  // A look-up of an address that is no slot's key as given.
  Hit lookup_other(int64_t server, std::string_view address);

  TableView view_;
  uint64_t generation_ = 0;
  uint64_t layout_ = 0;  // raised whenever the slots are made anew: a memo's slot moved
  // A power of two in size, at most seven eighths full; a large one on huge pages where the
  // system has them, since its slots are read at random.
  platform::PageBlock slot_block_;
  Slot* slots_ = nullptr;  // in slot_block_
  // One control byte per slot, and the first eight again after the last, so that eight are read
  // at once from any slot on.
  std::vector<uint8_t> ctrl_;
  size_t mask_ = 15;     // the number of slots - 1
  unsigned shift_ = 60;  // 64 - log2(the number of slots): a hash's top bits give its home slot
  size_t used_ = 0;
  std::string long_keys_;      // keys over 32 bytes, as first bound
  std::deque<Entry> entries_;  // at fixed addresses: callers keep Entry*
};

}  // namespace kv
