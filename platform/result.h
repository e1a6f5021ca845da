// The answer of a call that may fail: a value, or what went wrong (for the platform's calls the
// operating-system code in the DOS numbering the error records use). std::expected where the
// library has it, else a small type of our own with the same members.
#pragma once

#include <utility>
#include <variant>

#if defined(__has_include)
#if __has_include(<version>)
#include <version>
#endif
#endif
#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
#include <expected>
#endif

namespace kv::platform {

// A failure: the operating system's code, 0 when the system gave none (a read past the end).
struct OsError {
  int code = 0;
};

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L

template <typename T, typename E = OsError>
using Result = std::expected<T, E>;
template <typename E>
std::unexpected<E> fail(E error) {
  return std::unexpected<E>(std::move(error));
}

#else

// What a failing call returns; converts to a Result of any value type.
template <typename E>
struct Failure {
  E error;
};
template <typename E>
Failure<E> fail(E error) {
  return Failure<E>{std::move(error)};
}

template <typename T, typename E = OsError>
class [[nodiscard]] Result {
 public:
  // A default value, as std::expected makes.
  Result() : v_(std::in_place_index<0>) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}         // NOLINT: implicit
  Result(Failure<E> f) : v_(std::in_place_index<1>, std::move(f.error)) {}  // NOLINT: implicit
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // Only when has_value().
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Only when !has_value().
  const E& error() const { return std::get<1>(v_); }
  T value_or(T other) const { return has_value() ? value() : std::move(other); }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Failure<E> f) : failed_(true), error_(std::move(f.error)) {}  // NOLINT: implicit
  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const E& error() const { return error_; }

 private:
  bool failed_ = false;
  E error_{};
};

#endif

// A failure with the operating system's code.
inline auto failure(int code) { return fail(OsError{code}); }

// The code of a failed result, 0 for a success: for error records that carry it either way.
template <typename T>
int os_code_of(const Result<T>& r) {
  return r ? 0 : r.error().code;
}

}  // namespace kv::platform
