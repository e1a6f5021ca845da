// The window's status bar: message items, the clock (refreshed each second) and the keyboard
// items with their lamps (refreshed every 250 ms; a click toggles the key).
#pragma once

#include <QStatusBar>
#include <QTimer>
#include <vector>

#include "app/toolkit/model.h"
#include "app/toolkit/qt/keyboard_lamps.h"

class QLabel;
class QToolButton;

namespace kv::tk::qt {

class StatusBar : public QStatusBar {
  Q_OBJECT

 public:
  // `model` and `lamps` must outlive the bar.
  StatusBar(Window& model, KeyboardLamps& lamps, QWidget* parent);
  // Reads the keys again and shows their lamps.
  void refresh_lamps();
  void refresh_clock();
  // Whether the lamp of item `index` (from 0) is lit; false for items without a lamp.
  bool lamp_lit(size_t index) const;
  QWidget* item_widget(size_t index) const { return widgets_.at(index); }

 private:
  bool key_state(StatusKind kind) const;
  void toggle(StatusKind kind);

  Window& model_;
  KeyboardLamps& lamps_;
  std::vector<QWidget*> widgets_;  // one per model item
  std::vector<bool> lit_;
  QTimer clock_timer_;
  QTimer lamp_timer_;
};

}  // namespace kv::tk::qt
