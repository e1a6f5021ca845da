/*
 * Trims, compares, hashes and escapes text byte by byte. Only a to z change case, whatever the
 * locale, so bytes above 0x7F compare as they are. The view functions return a part of the
 * caller's text, which must outlive the result. Comparison and hashing fold case through the same
 * upper_char(), so names equal under iequals() hash alike, as the maps keyed by name need.
 */
#include "base/text.h"

namespace kv {

namespace {
bool is_leading_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string_view ltrim_view(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_leading_space(s[i])) ++i;
  return s.substr(i);
}

std::string_view rtrim_view(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string_view trim_view(std::string_view s) { return rtrim_view(ltrim_view(s)); }
std::string trim(std::string_view s) { return std::string(trim_view(s)); }
std::string rtrim(std::string_view s) { return std::string(rtrim_view(s)); }

char upper_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper_char(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper_char(a[i]) != upper_char(b[i])) return false;
  return true;
}

bool prefix_match(std::string_view stored, std::string_view given) {
  return given.size() <= stored.size() && iequals(stored.substr(0, given.size()), given);
}

bool exact_match(std::string_view a, std::string_view b) {
  return iequals(trim_view(a), trim_view(b));
}

// "only" is on, since it begins with ON once upper-cased; "O" is off, being shorter than the text
// asked for.
bool switch_on(std::string_view s) { return prefix_match(trim_view(s), "ON"); }

size_t CaseInsensitiveHash::operator()(std::string_view s) const {
  // FNV-1a over the upper-cased bytes.
  uint64_t h = 1469598103934665603ull;
  for (char c : s) {
    // Without the cast, a byte above 0x7F would be sign-extended where char is signed and would
    // disturb the upper bits of the hash.
    h ^= static_cast<unsigned char>(upper_char(c));
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

std::string escape_control_chars(std::string_view s) {
  constexpr const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Unsigned, because where char is signed the byte 0xC2 is negative and the comparisons below
    // would fail.
    const auto u = static_cast<unsigned char>(c);
    // A C1 control in UTF-8: 0xC2 and a byte from 0x80 to 0x9F, the control's number.
    if (u == 0xc2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        out += "\\x";
        out += kHex[next >> 4];
        out += kHex[next & 0xf];
        // Skips the second byte of the pair, already shown by its number; the loop's own step
        // passes the first.
        ++i;
        continue;
      }
    }
    // A 0xC2 not followed by a C1 byte, or at the very end, is copied here unchanged.
    if (u >= 0x20 && u != 0x7f) {
      out += c;
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        out += "\\x";
        out += kHex[u >> 4];
        out += kHex[u & 0xf];
      }
    }
  }
  return out;
}

}  // namespace kv
