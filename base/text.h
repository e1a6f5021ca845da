// Text helpers shared by every subsystem: trimming, case, matching, switches and cursors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Leading blanks, tabs and line ends go; of the trailing characters only blanks go
// (a trailing tab or line end stays).
std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);
std::string_view ltrim_view(std::string_view s);
// Trailing blanks only.
std::string_view rtrim_view(std::string_view s);
std::string rtrim(std::string_view s);

char upper_char(char c);
std::string upper(std::string_view s);
bool iequals(std::string_view a, std::string_view b);

// Prefix match: both upper-cased, the stored text begins with the given text; an empty given
// text matches everything. No trimming.
bool prefix_match(std::string_view stored, std::string_view given);
// Exact match: both trimmed and upper-cased, equal in full.
bool exact_match(std::string_view a, std::string_view b);
// A switch is on when, trimmed and upper-cased, it begins with "ON".
bool switch_on(std::string_view s);

// The text with every control character shown as an escape (\n, \r, \t, else \x and two hex
// digits), so that a printed line stands for one line of the text: a line end in a name or a value
// cannot forge a line of its own. The C1 controls written in UTF-8 (U+0080 to U+009F, among them
// U+0085, a line end to some terminals) are shown so too, by their number: U+0085 as \x85. Other
// bytes, backslashes and single bytes of another code page included, stay as they are.
std::string escape_control_chars(std::string_view s);

// Case-insensitive hashing for maps keyed by names (heterogeneous lookup, no allocation).
struct CaseInsensitiveHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const;
};
struct CaseInsensitiveEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return iequals(a, b); }
};

// Cursors over lists: positions from 1, 0 for none.
inline int64_t cursor_first(int64_t len) { return len > 0 ? 1 : 0; }
inline int64_t cursor_last(int64_t len) { return len; }
inline int64_t cursor_next(int64_t pos, int64_t len) { return pos < len ? pos + 1 : len; }
inline int64_t cursor_prev(int64_t pos, int64_t len) {
  if (len == 0) return 0;
  return pos > 1 ? pos - 1 : 1;
}

}  // namespace kv
