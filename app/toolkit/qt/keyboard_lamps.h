// The state of the NumLock and CapsLock keys, read and toggled through the X keyboard
// extension. Where that is not there (the offscreen platform, no X display), every key reads
// as off and toggling does nothing.
#pragma once

namespace kv::tk::qt {

enum class LockKey { NumLock, CapsLock };

class KeyboardLamps {
 public:
  // Opens a connection to the X display when the Qt platform is xcb.
  KeyboardLamps();
  ~KeyboardLamps();
  KeyboardLamps(const KeyboardLamps&) = delete;
  KeyboardLamps& operator=(const KeyboardLamps&) = delete;

  bool available() const { return display_ != nullptr; }
  bool lit(LockKey key) const;
  void toggle(LockKey key);

 private:
  unsigned mask(LockKey key) const;
  void* display_ = nullptr;  // Display*, kept opaque so that no X header leaks out
};

}  // namespace kv::tk::qt
