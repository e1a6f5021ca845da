/*
 * Converts dates to and from day counts and implements arithmetic, equality and ordering on
 * values. Operators test the kinds of their operands first; a combination they don't support goes
 * to the error path, and the answer from there becomes the result. Numeric results also carry a
 * count of decimals for display, derived from the operands or fixed by the operator.
 */
#include "base/value.h"

#include <algorithm>
#include <cmath>

#include "base/error.h"

namespace kv {

// Civil-from-days and days-from-civil on the proleptic Gregorian calendar.
Date Date::from_ymd(int year, int month, int day) {
  // Years run from March here, so a leap day falls at the very end of its year.
  int64_t y = year - (month <= 2 ? 1 : 0);
  // Rounds down for negative years too, since C++ division truncates toward zero.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  // Days before the month, counting from March: April (mp 1) gives 155 / 5 = 31, January (mp 10)
  // gives 1532 / 5 = 306.
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Day 0 is 1970-01-01: era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return Date{era * 146097 + doe - 719468, false};
}

void Date::to_ymd(int& year, int& month, int& d) const {
  int64_t z = day + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing. On the last day of an era, 146096 becomes 145999 and
  // yields year 399; dividing directly would yield 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2 ? 1 : 0));
}

Value Value::new_list() { return Value(std::make_shared<List>()); }

Value Value::list_of(std::initializer_list<Value> items) {
  return Value(std::make_shared<List>(items));
}

int64_t Value::int_or(int64_t fallback) const {
  if (!is_number()) return fallback;
  double d = num();
  // Only NaN differs from itself.
  if (!(d == d)) return fallback;
  // Clamps just inside the 64-bit limits, because casting a double beyond them is undefined. Other
  // values lose their fraction: -2.7 gives -2.
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

const std::string& Value::text_or_empty() const {
  static const std::string kEmpty;
  return is_text() ? text() : kEmpty;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Nil:
      return true;
    case Kind::Number:
      // Decimals are ignored, so 1.5 shown with one or two places is the same number.
      return a.num() == b.num();
    case Kind::Text:
      return a.text() == b.text();
    case Kind::Logical:
      return a.logical() == b.logical();
    case Kind::Date:
      return a.date() == b.date();
    case Kind::List:
      return a.list() == b.list();
    case Kind::Block:
      return a.block() == b.block();
  }
  return false;
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Nil:
      return "NIL";
    case Kind::Number:
      return "N";
    case Kind::Text:
      return "C";
    case Kind::Logical:
      return "L";
    case Kind::Date:
      return "D";
    case Kind::List:
      return "A";
    case Kind::Block:
      return "B";
  }
  return "U";
}

namespace {

Value arg_error(int subcode, const char* op) {
  return raise_base(kGenArg, subcode, "Argument error", op);
}

}  // namespace

Value add(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number())
    return Value(a.num() + b.num(), std::max(a.decimals(), b.decimals()));
  if (a.is_text() && b.is_text()) return Value(a.text() + b.text());
  // The date must be on the left, and a fraction of a day is dropped.
  if (a.is_date() && b.is_number() && !a.date().empty)
    return Value(Date{a.date().day + static_cast<int64_t>(b.num()), false});
  return arg_error(1081, "+");
}

Value subtract(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number())
    return Value(a.num() - b.num(), std::max(a.decimals(), b.decimals()));
  if (a.is_date() && b.is_date()) return Value(a.date().day - b.date().day);
  if (a.is_date() && b.is_number() && !a.date().empty)
    return Value(Date{a.date().day - static_cast<int64_t>(b.num()), false});
  return arg_error(1082, "-");
}

Value multiply(const Value& a, const Value& b) {
  // Decimals add up as in written multiplication: 1.5 * 2.25 has 1 + 2 = 3 places, enough for
  // 3.375.
  if (a.is_number() && b.is_number()) return Value(a.num() * b.num(), a.decimals() + b.decimals());
  return arg_error(1083, "*");
}

Value divide(const Value& a, const Value& b) {
  if (!a.is_number() || !b.is_number()) return arg_error(1084, "/");
  // Tested beforehand, as floating-point division would quietly produce infinity or NaN.
  if (b.num() == 0) return raise_base(kGenZeroDiv, 1340, "Zero divisor", "/");
  return Value(a.num() / b.num(), 2);
}

Value modulo(const Value& a, const Value& b) {
  if (!a.is_number() || !b.is_number()) return arg_error(1085, "%");
  if (b.num() == 0) return raise_base(kGenZeroDiv, 1341, "Zero divisor", "%");
  // The result takes the sign of the dividend: -7 % 3 is -1.
  return Value(std::fmod(a.num(), b.num()), std::max(a.decimals(), b.decimals()));
}

Value negate(const Value& a) {
  if (a.is_number()) return Value(-a.num(), a.decimals());
  return arg_error(1080, "-");
}

Ordering compare(const Value& a, const Value& b, const char* op) {
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case Kind::Number:
        return {sign(a.num(), b.num()), true, {}};
      case Kind::Text:
        // Compares bytes, so case matters, and a text sorts after its own prefix.
        return {sign(a.text().compare(b.text()), 0), true, {}};
      case Kind::Date:
        // An empty date sorts before the others and equals another empty one.
        return {sign(a.date().empty ? INT64_MIN : a.date().day,
                     b.date().empty ? INT64_MIN : b.date().day),
                true,
                {}};
      case Kind::Logical:
        return {sign(a.logical(), b.logical()), true, {}};
      default:
        break;
    }
  }
  // Reached by mixed kinds and by nothing, lists and blocks, which have no order. The false flag
  // marks the ordering as unusable, and the error's answer travels with it.
  return {0, false, raise_base(kGenArg, 1073, "Argument error", op)};
}

}  // namespace kv
