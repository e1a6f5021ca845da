#include "base/leading_number.h"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>

namespace kv {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

Number leading_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  int decimals = 0;
  if (i < text.size() && text[i] == '.') {
    size_t j = i + 1;
    while (j < text.size() && is_digit(text[j])) ++j, ++decimals;
    if (digits > 0 || decimals > 0) i = j;
    digits += static_cast<size_t>(decimals);
  }
  if (digits == 0) return Number{0, 0};
  // from_chars takes no leading '+', and wants a digit before the point.
  std::string s;
  if (text[start] == '-') s += '-';
  if (text[start] == '+' || text[start] == '-') ++start;
  if (text[start] == '.') s += '0';
  s.append(text.substr(start, i - start));
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Too many digits for a double: a huge integer part saturates, a vanishing fraction is 0.
    bool huge = s.find_first_not_of("-0") < s.find('.');
    v = huge ? std::numeric_limits<double>::max() : 0.0;
    if (huge && s[0] == '-') v = -v;
  }
  return Number{v, decimals};
}

}  // namespace kv
