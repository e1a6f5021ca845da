/*
 * Answers questions about the control model: which control has a name, and which one may take the
 * focus. Names are compared without regard to case, and controls are scanned in their stored
 * order, which is also the tab order. Nothing here changes the model; a caller stores the focus it
 * is given.
 */
#include "app/toolkit/model.h"

#include "base/text.h"

namespace kv::tk {

const char* kind_name(ControlKind k) {
  switch (k) {
    case ControlKind::Label:
      return "LABEL";
    case ControlKind::TextBox:
      return "TEXT";
    case ControlKind::OwnerButton:
      return "OBUTTON";
    case ControlKind::EditBox:
      return "EDIT";
    case ControlKind::Combo:
      return "COMBO";
    case ControlKind::ListBox:
      return "LIST";
  }
  return "?";
}

const char* kind_name(MessageKind k) {
  switch (k) {
    case MessageKind::Box:
      return "MSGBOX";
    case MessageKind::Info:
      return "MSGINFO";
    case MessageKind::Stop:
      return "MSGSTOP";
  }
  return "?";
}

bool Control::takes_focus() const { return enabled && kind != ControlKind::Label; }

Control* Window::find(std::string_view control) const {
  for (const auto& c : controls)
    if (iequals(c->name, control)) return c.get();
  return nullptr;
}

Control* Window::first_focusable() const {
  for (const auto& c : controls)
    if (c->takes_focus()) return c.get();
  return nullptr;
}

Control* Window::next_focus(bool backward) const {
  const size_t n = controls.size();
  if (n == 0) return nullptr;
  size_t at = n;  // none: start before the first (or after the last)
  for (size_t i = 0; i < n; ++i)
    if (iequals(controls[i]->name, focus)) at = i;
  // With 4 controls and the focus on index 3, forward steps try 0, 1, 2 and then 3 itself, so a
  // lone focusable control keeps the focus. Adding n keeps the unsigned backward sum from wrapping
  // below zero.
  for (size_t step = 1; step <= n; ++step) {
    size_t i;
    if (at == n)
      i = backward ? n - step : step - 1;
    else
      i = backward ? (at + n - step) % n : (at + step) % n;
    if (controls[i]->takes_focus()) return controls[i].get();
  }
  return nullptr;
}

}  // namespace kv::tk
