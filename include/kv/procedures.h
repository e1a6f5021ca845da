// Procedures for code texts: C++ callables registered by name (found without regard to case),
// which a code text calls with literal arguments, and the adapter from plain C++ functions.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kv/export.h"
#include "kv/value.h"

namespace kv {

using Args = std::span<const Value>;
using ProcFn = std::function<Value(Args)>;

// Argument n (counted from 1), or nothing when fewer were passed.
inline const Value& arg(Args a, size_t n) {
  static const Value kNil;
  return n >= 1 && n <= a.size() ? a[n - 1] : kNil;
}

// Adapts a C++ function taking only `const Value&` parameters (returning Value or void) to
// a procedure; missing arguments arrive as nothing, extra ones are ignored.
namespace detail {
template <typename F>
struct ProcTraits;
template <typename R, typename... P>
struct ProcTraits<R (*)(P...)> {
  using Ret = R;
  static constexpr size_t arity = sizeof...(P);
};
template <auto F, size_t... I>
Value call_with(Args a, std::index_sequence<I...>) {
  using Ret = typename ProcTraits<decltype(F)>::Ret;
  if constexpr (std::is_void_v<Ret>) {
    F(arg(a, I + 1)...);
    return Value();
  } else {
    return Value(F(arg(a, I + 1)...));
  }
}
}  // namespace detail

template <auto F>
ProcFn wrap() {
  return [](Args a) -> Value {
    return detail::call_with<F>(a,
                                std::make_index_sequence<detail::ProcTraits<decltype(F)>::arity>{});
  };
}

// Registers `fn` under `name` for code texts (found without regard to case), replacing a
// procedure of that name. The way a program on the framework adds its own procedures.
KV_EXPORT void define_procedure(std::string_view name, ProcFn fn);

// Calls a registered procedure by name with the given arguments; it is on the stack of active
// procedures while it runs. An unknown name is a run-time error ("Undefined function").
KV_EXPORT Value call(std::string_view name, Args args = {});

}  // namespace kv
