/*
 * Answers questions about the control model without changing it: lookups, tab order, menu
 * mnemonics and the names screen readers use. The searches walk Window::controls in definition
 * order, so the earlier control wins when several match equally well. next_focus starts from the
 * stored focus name but leaves storing the new one to its caller. accessible_name uses
 * labelled_box in reverse, asking of each label whether its box is the given control.
 */
#include "app/toolkit/model.h"

#include <cctype>
#include <cstdlib>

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

Control* Window::default_button() const {
  for (const auto& c : controls)
    if (c->is_default) return c.get();
  return nullptr;
}

std::vector<std::string> with_mnemonics(const std::vector<std::string>& captions) {
  std::string taken;  // upper-cased letters already used
  std::vector<std::string> out;
  for (const std::string& c : captions) {
    // The letter after an existing "&" is reserved as well, but only against the captions that
    // follow.
    if (const size_t amp = c.find('&'); amp != std::string::npos) {
      if (amp + 1 < c.size())
        taken += static_cast<char>(std::toupper(static_cast<unsigned char>(c[amp + 1])));
      out.push_back(c);
      continue;
    }
    std::string shown;
    bool marked = false;
    for (char ch : c) {
      const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // "File", "Find", "Exit" become "&File", "F&ind", "&Exit": F is taken when Find comes, so
      // its i is marked. A caption whose letters and digits are all taken stays unmarked.
      if (!marked && std::isalnum(static_cast<unsigned char>(ch)) &&
          taken.find(up) == std::string::npos) {
        shown += '&';
        taken += up;
        marked = true;
      }
      shown += ch;
    }
    out.push_back(shown);
  }
  return out;
}

std::vector<std::string> with_mnemonics(const std::vector<std::unique_ptr<MenuEntry>>& entries) {
  std::vector<std::string> captions;
  for (const auto& e : entries) captions.push_back(e->caption);
  return with_mnemonics(captions);
}

Control* Window::next_focus(bool backward) const {
  const size_t n = controls.size();
  if (n == 0) return nullptr;
  size_t at = n;  // none: start before the first (or after the last)
  for (size_t i = 0; i < n; ++i)
    if (iequals(controls[i]->name, focus)) at = i;
  // Step n comes back to the focused control itself, so it keeps the focus when no other takes it.
  for (size_t step = 1; step <= n; ++step) {
    size_t i;
    // Adding n before subtracting keeps the unsigned index from wrapping below zero: with three
    // controls, back from 0 gives (0 + 3 - 1) % 3 = 2.
    if (at == n)
      i = backward ? n - step : step - 1;
    else
      i = backward ? (at + n - step) % n : (at + step) % n;
    if (controls[i]->takes_focus()) return controls[i].get();
  }
  return nullptr;
}

Control* Window::labelled_box(const Control& label) const {
  constexpr int kLevel = 4;  // pixels
  Control* best = nullptr;
  for (auto& cp : controls) {
    Control& c = *cp;
    if (c.kind == ControlKind::Label || c.kind == ControlKind::OwnerButton) continue;
    // A label at row 10 matches boxes whose row is 6 to 14.
    if (std::abs(c.row - label.row) > kLevel || c.col <= label.col) continue;
    if (!best || c.col < best->col) best = &c;
  }
  return best;
}

std::string Window::accessible_name(const Control& c) const {
  if (!c.accessible_name.empty()) return c.accessible_name;
  if (c.kind == ControlKind::Label || c.kind == ControlKind::OwnerButton) return c.caption;
  for (auto& lp : controls)
    if (lp->kind == ControlKind::Label && labelled_box(*lp) == &c) return lp->caption;
  return {};
}

}  // namespace kv::tk
