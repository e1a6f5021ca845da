#include "base/leading_number.h"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>

namespace kv {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

namespace {
// Where the number at the start of a text lies: its sign, digits and point, and its decimals.
struct Span {
  size_t start = 0, end = 0;
  int decimals = 0;
  bool found = false;  // at least one digit
};

size_t digits_from(std::string_view text, size_t i) {
  while (i < text.size() && is_digit(text[i])) ++i;
  return i;
}

Span scan(std::string_view text) {
  Span s;
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return s;
  s.start = i;
  if (text[i] == '+' || text[i] == '-') ++i;
  const size_t int_end = digits_from(text, i);
  s.end = int_end;
  if (int_end < text.size() && text[int_end] == '.') {
    const size_t frac_end = digits_from(text, int_end + 1);
    s.decimals = static_cast<int>(frac_end - int_end - 1);
    if (int_end > i || s.decimals > 0) s.end = frac_end;
  }
  s.found = int_end > i || s.decimals > 0;
  return s;
}

// from_chars takes no leading '+', and wants a digit before the point.
std::string for_from_chars(std::string_view number) {
  std::string s;
  if (number[0] == '-') s += '-';
  if (number[0] == '+' || number[0] == '-') number.remove_prefix(1);
  if (number[0] == '.') s += '0';
  s.append(number);
  return s;
}
}  // namespace

Number leading_number(std::string_view text) {
  const Span span = scan(text);
  if (!span.found) return Number{0, 0};
  const std::string s = for_from_chars(text.substr(span.start, span.end - span.start));
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Too many digits for a double: a huge integer part saturates, a vanishing fraction is 0.
    bool huge = s.find_first_not_of("-0") < s.find('.');
    v = huge ? std::numeric_limits<double>::max() : 0.0;
    if (huge && s[0] == '-') v = -v;
  }
  return Number{v, span.decimals};
}

}  // namespace kv
