/*
 * Holds a display connection of its own, apart from Qt's, and asks the X server for the state at
 * each reading. Reading and toggling both first turn the key into a modifier mask, and a mask of 0
 * ends either one early, which also covers a failed connection. Without KV_HAVE_X11 the methods
 * are stubs.
 */
#include "app/toolkit/qt/keyboard_lamps.h"

#include <QGuiApplication>

#ifdef KV_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace kv::tk::qt {

#ifdef KV_HAVE_X11

namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

KeyboardLamps::KeyboardLamps() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
  Display* d = XkbOpenDisplay(nullptr, nullptr, nullptr, &major, &minor, &reason);
  display_ = d;
}

KeyboardLamps::~KeyboardLamps() {
  if (display_) XCloseDisplay(dpy(display_));
}

unsigned KeyboardLamps::mask(LockKey key) const {
  if (!display_) return 0;
  if (key == LockKey::CapsLock) return LockMask;
  // NumLock has no fixed modifier bit in X, so the keymap is asked.
  return XkbKeysymToModifiers(dpy(display_), XK_Num_Lock);
}

bool KeyboardLamps::lit(LockKey key) const {
  unsigned m = mask(key);
  if (m == 0) return false;
  XkbStateRec st;
  if (XkbGetState(dpy(display_), XkbUseCoreKbd, &st) != Success) return false;
  return (st.locked_mods & m) != 0;
}

void KeyboardLamps::toggle(LockKey key) {
  unsigned m = mask(key);
  if (m == 0) return;
  XkbLockModifiers(dpy(display_), XkbUseCoreKbd, m, lit(key) ? 0 : m);
  // Without the flush the request could stay in Xlib's buffer, as no reply is awaited.
  XFlush(dpy(display_));
}

#else

KeyboardLamps::KeyboardLamps() = default;
KeyboardLamps::~KeyboardLamps() = default;
unsigned KeyboardLamps::mask(LockKey) const { return 0; }
bool KeyboardLamps::lit(LockKey) const { return false; }
void KeyboardLamps::toggle(LockKey) {}

#endif

}  // namespace kv::tk::qt
