/*
 * Builds one widget for each status item of the window's model and keeps them current with two
 * timers, the clock text every second and the lamps every 250 ms. Lamp items are buttons that
 * toggle their state when clicked; the others are labels. widgets_ and lit_ run parallel to the
 * model's status list, so that list must keep its length, order and kinds once the bar is built.
 */
#include "app/toolkit/qt/status_bar.h"

#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "app/toolkit/qt/qt_backend.h"
#include "app/toolkit/state.h"
#include "app/toolkit/toolkit.h"

namespace kv::tk::qt {

namespace {

// The circle spans 0.5 to 11.5, so its one-pixel outline just fits the 12-pixel picture. The
// gradient's centre lies up and left of the middle, which makes the lamp look round.
QIcon lamp(bool lit) {
  QPixmap pm(12, 12);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient g(QPointF(4.5, 4.5), 6);
  g.setColorAt(0, lit ? QColor(190, 255, 160) : QColor(150, 150, 150));
  g.setColorAt(1, lit ? QColor(20, 170, 20) : QColor(70, 70, 70));
  p.setBrush(g);
  p.setPen(QColor(40, 40, 40));
  p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
  return QIcon(pm);
}

// Decides in the constructor between button and label; refresh_lamps relies on the same answer for
// its cast to QToolButton.
bool has_lamp(StatusKind k) {
  return k == StatusKind::NumLock || k == StatusKind::CapsLock || k == StatusKind::Insert;
}

}  // namespace

StatusBar::StatusBar(Window& model, KeyboardLamps& lamps, QWidget* parent)
    : QStatusBar(parent), model_(model), lamps_(lamps) {
  setObjectName(QString::fromStdString(model.statusbar));
  setSizeGripEnabled(false);
  setFont(QFont(QString::fromStdString(model.status_font), model.status_font_size));
  for (size_t i = 0; i < model.status.size(); ++i) {
    StatusItem& item = model.status[i];
    QWidget* w = nullptr;
    if (has_lamp(item.kind)) {
      auto* b = new QToolButton(this);
      b->setText(QString::fromStdString(item.text));
      b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      b->setAutoRaise(true);
      // A click on a lamp leaves the keyboard focus where it was, so typing can go on.
      b->setFocusPolicy(Qt::NoFocus);
      b->setIcon(lamp(false));
      const StatusKind kind = item.kind;
      connect(b, &QToolButton::clicked, this, [this, kind] { toggle(kind); });
      w = b;
    } else {
      auto* l = new QLabel(QString::fromStdString(item.text), this);
      l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      w = l;
    }
    w->setAccessibleName(QString::fromStdString(item.text));
    if (!item.tooltip.empty()) w->setToolTip(QString::fromStdString(item.tooltip));
    // The first item takes the width the others leave.
    if (i == 0) {
      w->setMinimumWidth(item.width);
      addWidget(w, 1);
    } else {
      w->setFixedWidth(item.width);
      addWidget(w, 0);
    }
    widgets_.push_back(w);
    lit_.push_back(false);
  }
  connect(&clock_timer_, &QTimer::timeout, this, &StatusBar::refresh_clock);
  connect(&lamp_timer_, &QTimer::timeout, this, &StatusBar::refresh_lamps);
  clock_timer_.start(1000);
  lamp_timer_.start(250);
  // Both refreshes index widgets_, so they come after the loop; they fill the bar at once instead
  // of at the first ticks.
  refresh_clock();
  refresh_lamps();
}

bool StatusBar::key_state(StatusKind kind) const {
  switch (kind) {
    case StatusKind::NumLock:
      return lamps_.lit(LockKey::NumLock);
    case StatusKind::CapsLock:
      return lamps_.lit(LockKey::CapsLock);
    case StatusKind::Insert:
      return !state().insert_mode;  // the key's toggle is on while overwriting
    default:
      return false;
  }
}

void StatusBar::toggle(StatusKind kind) {
  if (kind == StatusKind::NumLock) lamps_.toggle(LockKey::NumLock);
  if (kind == StatusKind::CapsLock) lamps_.toggle(LockKey::CapsLock);
  if (kind == StatusKind::Insert) toggle_insert();
  // Shows the new state now rather than at the next tick, up to 250 ms later.
  refresh_lamps();
}

void StatusBar::refresh_lamps() {
  for (size_t i = 0; i < model_.status.size(); ++i) {
    if (!has_lamp(model_.status[i].kind)) continue;
    bool now = key_state(model_.status[i].kind);
    // Skips drawing a new picture for each lamp four times a second when nothing changed.
    if (now == lit_[i] && !static_cast<QToolButton*>(widgets_[i])->icon().isNull()) continue;
    lit_[i] = now;
    static_cast<QToolButton*>(widgets_[i])->setIcon(lamp(now));
  }
}

void StatusBar::refresh_clock() {
  for (size_t i = 0; i < model_.status.size(); ++i) {
    StatusItem& item = model_.status[i];
    if (item.kind != StatusKind::Clock) continue;
    item.text = clock_text(item);
    // The cast holds because has_lamp is false for Clock, so the constructor made a label.
    static_cast<QLabel*>(widgets_[i])->setText(QString::fromStdString(item.text));
  }
}

// An index past the end reads as unlit, and so does an item without a lamp, whose entry stays
// false.
bool StatusBar::lamp_lit(size_t index) const { return index < lit_.size() && lit_[index]; }

}  // namespace kv::tk::qt
