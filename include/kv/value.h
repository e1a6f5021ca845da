// The value that a variable, a record field or an electron holds, the arithmetic on it, and its
// canonical text. Numbers carry their count of decimals, which decides how they are shown as
// text.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kv/export.h"

namespace kv {

class Value;
struct Expr;

// Lists are held by reference: copying a Value that holds a list shares the list.
using List = std::vector<Value>;
using ListRef = std::shared_ptr<List>;

struct Number {
  double v = 0;
  int dec = 0;  // decimals shown by number-to-text
};

// A calendar date as a day number (days since 1970-01-01); the empty date has `empty` set.
struct KV_EXPORT Date {
  int64_t day = 0;
  bool empty = true;
  static Date from_ymd(int year, int month, int day);
  void to_ymd(int& year, int& month, int& day) const;
  bool operator==(const Date&) const = default;
};

// A code block: an expression kept to be run later.
struct Block {
  std::string text;
  std::shared_ptr<const Expr> expr;
};
using BlockRef = std::shared_ptr<const Block>;

enum class Kind : uint8_t { Nil, Number, Text, Logical, Date, List, Block };

class KV_EXPORT Value {
 public:
  Value() = default;
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T v) : v_(Number{static_cast<double>(v), 0}) {}
  Value(double v, int decimals) : v_(Number{v, decimals}) {}
  Value(Number n) : v_(n) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(bool b) : v_(b) {}
  Value(Date d) : v_(d) {}
  Value(ListRef l) : v_(std::move(l)) {}
  Value(BlockRef b) : v_(std::move(b)) {}

  // A new, empty list of its own.
  static Value new_list();
  static Value list_of(std::initializer_list<Value> items);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_nil() const { return kind() == Kind::Nil; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_text() const { return kind() == Kind::Text; }
  bool is_logical() const { return kind() == Kind::Logical; }
  bool is_date() const { return kind() == Kind::Date; }
  bool is_list() const { return kind() == Kind::List; }
  bool is_block() const { return kind() == Kind::Block; }

  // Accessors: the caller must have checked the kind.
  double num() const { return std::get<Number>(v_).v; }
  int decimals() const { return std::get<Number>(v_).dec; }
  const Number& number() const { return std::get<Number>(v_); }
  const std::string& text() const { return std::get<std::string>(v_); }
  std::string& text() { return std::get<std::string>(v_); }
  bool logical() const { return std::get<bool>(v_); }
  const Date& date() const { return std::get<Date>(v_); }
  const ListRef& list() const { return std::get<ListRef>(v_); }
  const BlockRef& block() const { return std::get<BlockRef>(v_); }

  // Lenient readers for positional records: a field that is not of the kind reads as the
  // kind's empty value.
  double num_or(double fallback = 0) const { return is_number() ? num() : fallback; }
  int64_t int_or(int64_t fallback = 0) const;
  const std::string& text_or_empty() const;
  bool logical_or(bool fallback = false) const { return is_logical() ? logical() : fallback; }

  // Field n (counted from 1) of a list value; the caller guarantees 1 <= n <= size.
  Value& operator[](size_t n) const { return (*list())[n - 1]; }
  size_t size() const { return list()->size(); }

  // Same kind and same contents; lists compare by identity, numbers by value only.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, Number, std::string, bool, Date, ListRef, BlockRef> v_;
};

KV_EXPORT const char* kind_name(Kind k);

// Arithmetic with the decimals rules: a product has the sum of its operands' decimals,
// a sum or difference the larger of the two, a quotient always 2. Texts concatenate with +.
// Operands of the wrong kind and division by zero are run-time errors; the error handler's
// answer becomes the result (0 for a division by zero).
KV_EXPORT Value add(const Value& a, const Value& b);
KV_EXPORT Value subtract(const Value& a, const Value& b);
KV_EXPORT Value multiply(const Value& a, const Value& b);
KV_EXPORT Value divide(const Value& a, const Value& b);
KV_EXPORT Value modulo(const Value& a, const Value& b);
KV_EXPORT Value negate(const Value& a);

// Ordering of two values of the same kind (numbers, texts, dates, logicals): -1, 0 or 1.
// Values of different kinds, or kinds without an order, are a run-time error whose
// recovery answer is returned as `ok == false`.
struct Ordering {
  int cmp = 0;
  bool ok = true;
  Value recovery;  // the handler's answer when !ok
};
KV_EXPORT Ordering compare(const Value& a, const Value& b, const char* op);

// A value in its canonical text: what a code text writes to get the value back, with lists
// shown with their elements.
// NIL, .T. and .F.; numbers with their decimals ("0.90"); texts quoted with ' (with " when they
// hold a ', and as a sum of parts when they hold both); dates as mm/dd/yy (an empty one as
// "  /  /  "); lists as {a, b, {c}} ("{}" when empty, "{...}" for a list inside itself); code
// blocks as written.
KV_EXPORT std::string value_text(const Value& v);

}  // namespace kv
