#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kv {

namespace {

// Room for the widest form: a carry digit, 309 integer digits, the point and 300 decimals.
constexpr size_t kDigitsRoom = 1 + 309 + 1 + 300;

// Writes |v| rounded half away from zero to `decimals` places, digits only with a point when
// decimals > 0. Works from the shortest decimal form that reads back as v, so 2.675 (stored
// as 2.67499...) rounds to 2.68 as a person expects.
// Returns the length written to buf (which must hold kDigitsRoom chars); sets `zero` when all shown
// digits are zero.
size_t magnitude_digits(double v, int decimals, char* buf, bool& zero) {
  char tmp[kDigitsRoom];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, std::fabs(v), std::chars_format::fixed);
  size_t len = static_cast<size_t>(res.ptr - tmp);
  std::string_view s(tmp, len);
  size_t dot = s.find('.');
  std::string_view ip = dot == std::string_view::npos ? s : s.substr(0, dot);
  std::string_view fp = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);

  // Digits of the result, before rounding: integer part then `decimals` fraction digits.
  size_t n = 0;
  buf[n++] = '0';  // room for a carry
  for (char c : ip) buf[n++] = c;
  for (int i = 0; i < decimals; ++i)
    buf[n++] = static_cast<size_t>(i) < fp.size() ? fp[static_cast<size_t>(i)] : '0';
  bool round_up =
      static_cast<size_t>(decimals) < fp.size() && fp[static_cast<size_t>(decimals)] >= '5';
  if (round_up) {
    size_t i = n;
    while (i > 0) {
      --i;
      if (buf[i] == '9') {
        buf[i] = '0';
      } else {
        ++buf[i];
        break;
      }
    }
  }
  // Drop the carry slot and leading zeros of the integer part, keeping at least one digit.
  size_t int_digits = n - static_cast<size_t>(decimals);
  size_t start = 0;
  while (start + 1 < int_digits && buf[start] == '0') ++start;
  zero = true;
  for (size_t i = start; i < n; ++i)
    if (buf[i] != '0') zero = false;
  char out[kDigitsRoom];
  size_t m = 0;
  for (size_t i = start; i < int_digits; ++i) out[m++] = buf[i];
  if (decimals > 0) {
    out[m++] = '.';
    for (size_t i = int_digits; i < n; ++i) out[m++] = buf[i];
  }
  std::memcpy(buf, out, m);
  return m;
}

void append_form(std::string& out, double v, int decimals, bool pad) {
  if (decimals < 0) decimals = 0;
  if (decimals > 300) decimals = 300;
  if (!std::isfinite(v)) {
    // The overflow form: the field filled with stars.
    size_t width = decimals > 0 ? 11 + static_cast<size_t>(decimals) : 10;
    out.append(pad ? width : 1, '*');
    return;
  }
  char digits[kDigitsRoom];
  bool zero = false;
  size_t len = magnitude_digits(v, decimals, digits, zero);
  bool neg = v < 0 && !zero;
  size_t int_len = (decimals > 0 ? len - 1 - static_cast<size_t>(decimals) : len) + (neg ? 1 : 0);
  if (pad) {
    size_t width = int_len > 10 ? 20 : 10;
    if (int_len < width) out.append(width - int_len, ' ');
  }
  if (neg) out.push_back('-');
  out.append(digits, len);
}

}  // namespace

void append_number_text(std::string& out, double v, int decimals) {
  append_form(out, v, decimals, true);
}

std::string number_text(double v, int decimals) {
  std::string out;
  append_form(out, v, decimals, true);
  return out;
}

std::string number_plain(double v, int decimals) {
  std::string out;
  append_form(out, v, decimals, false);
  return out;
}

std::string date_text(const Date& d) {
  if (d.empty) return "  /  /  ";
  int y, m, dd;
  d.to_ymd(y, m, dd);
  char buf[16];
  int yy = ((y % 100) + 100) % 100;
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", m, dd, yy);
  return buf;
}

std::string display_text(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil:
      return "NIL";
    case Kind::Number:
      return number_text(v.number());
    case Kind::Text:
      return v.text();
    case Kind::Logical:
      return v.logical() ? ".T." : ".F.";
    case Kind::Date:
      return date_text(v.date());
    case Kind::List:
      return "{ Array }";
    case Kind::Block:
      return "{ Block }";
  }
  return {};
}

}  // namespace kv
