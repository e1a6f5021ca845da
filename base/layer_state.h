// One slot of process state per layer above base/. A layer keeps its state in a struct of its
// own and reaches it through its own accessor, so base/ never names what lies above it.
#pragma once

#include <memory>
#include <typeinfo>

namespace kv {

enum class Layer : int { Runtime, Model, Errors, Comm, Toolkit, App, Count };

class LayerSlots {
 public:
  // The layer's state, made (value-initialised) on first use. Each layer uses one type `T`;
  // asking for another type in the same slot is a programming error and aborts.
  template <class T>
  T& get(Layer layer) {
    Slot& s = slots_[static_cast<int>(layer)];
    // The same type_info object in the common case: one pointer compare on the hot paths, and
    // the first use out of line, so that the callers stay small.
    if (s.type != &typeid(T)) [[unlikely]]
      return first_use<T>(s);
    return *static_cast<T*>(s.state.get());
  }
  // The layer's state if it was made, else null.
  template <class T>
  T* find(Layer layer) {
    Slot& s = slots_[static_cast<int>(layer)];
    return s.state && *s.type == typeid(T) ? static_cast<T*>(s.state.get()) : nullptr;
  }
  // Drops a layer's state; the next get() makes it anew.
  void drop(Layer layer) { slots_[static_cast<int>(layer)] = Slot{}; }

 private:
  [[noreturn]] static void mismatch();
  struct Slot {
    std::shared_ptr<void> state;
    const std::type_info* type = nullptr;
  };
  template <class T>
  [[gnu::noinline]] static T& first_use(Slot& s) {
    if (!s.state) {
      s.state = std::make_shared<T>();
      s.type = &typeid(T);
    } else if (*s.type != typeid(T)) {
      mismatch();
    }
    return *static_cast<T*>(s.state.get());
  }
  Slot slots_[static_cast<int>(Layer::Count)];
};

}  // namespace kv
