#include "app/toolkit/numeric_text.h"

#include <cstdlib>

namespace kv::tk {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string filter_numeric(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (is_digit(text[i]) || (i == 0 && text[i] == '-')) out += text[i];
  return out;
}

double numeric_value(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  size_t start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == start) return 0;
  while (start < i && text[start] == '0') ++start;
  // strtod rounds correctly; more than 308 significant digits would give infinity, so such a
  // text saturates at the largest double instead.
  std::string digits(text.substr(start, i - start));
  if (digits.empty()) return 0;
  double v = digits.size() > 308 ? 1.7976931348623157e308 : std::strtod(digits.c_str(), nullptr);
  return negative ? -v : v;
}

}  // namespace kv::tk
