// Number to text: the fixed-width form every number takes when shown, and the plain forms.
#pragma once

#include <string>
#include <string_view>

#include "base/value.h"

namespace kv {

// The field form: an integer takes 10 characters right-aligned (20 when it needs more than
// 10); a number with decimals takes 10 characters for the sign and the integer part (20 when
// the integer part needs more), then the point and its decimals. Values are rounded half away
// from zero at the shown decimals, from their shortest exact decimal form. A number whose
// integer part needs more than 20 characters is shown in full, without padding.
std::string number_text(double v, int decimals);
inline std::string number_text(const Number& n) { return number_text(n.v, n.dec); }

// The same without the leading blanks.
std::string number_plain(double v, int decimals);

// Appends the field form to `out` without building a temporary.
void append_number_text(std::string& out, double v, int decimals);

// Any value as text for display: numbers in the field form, texts as they are, logicals as
// ".T." / ".F.", dates as mm/dd/yy, nothing as "NIL", lists and blocks by kind.
std::string display_text(const Value& v);

// Date as "mm/dd/yy" (the empty date is "  /  /  ").
std::string date_text(const Date& d);

}  // namespace kv
