/*
 * Paints a push button by hand and keeps its highlight in step with the pointer. event() turns
 * enter, leave, hide and modal-block events into calls of set_hovered(), the one place that
 * changes the flag, starts or stops the timer and asks for a repaint. paintEvent() only reads the
 * flag.
 */
#include "app/toolkit/qt/owner_button.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace kv::tk::qt {

namespace {
constexpr int kHoverCheckMs = 100;
}

OwnerButton::OwnerButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Enter on the focused button presses it, as Space does.
  setAutoDefault(true);
  setAttribute(Qt::WA_Hover);
  hover_check_.setInterval(kHoverCheckMs);
  connect(&hover_check_, &QTimer::timeout, this, [this] {
    // Can only end a highlight, never begin one; ending it also stops this timer.
    if (!pointer_over()) set_hovered(false);
  });
}

bool OwnerButton::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
      set_hovered(true);
      break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
    case QEvent::Hide:
    case QEvent::WindowBlocked:  // a modal box took the input
      set_hovered(false);
      break;
    case QEvent::WindowUnblocked:
      // The pointer may have moved while the input was blocked, so its position is read afresh.
      set_hovered(pointer_over());
      break;
    default:
      break;
  }
  return QPushButton::event(e);
}

void OwnerButton::set_hovered(bool on) {
  // A button inside the modal box itself may still light up, as its window() is that box.
  if (on && QApplication::activeModalWidget() && QApplication::activeModalWidget() != window())
    on = false;  // a modal box takes the input
  // HoverMove comes repeatedly; without this return each one would repaint and restart the 100 ms
  // wait, putting off the check.
  if (on == hovered_) return;
  hovered_ = on;
  if (on)
    hover_check_.start();
  else
    hover_check_.stop();
  update();
}

bool OwnerButton::pointer_over() const {
  return isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
}

void OwnerButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  QRect r = rect().adjusted(0, 0, -1, -1);
  const bool down = isDown();
  QColor face = pal.color(QPalette::Button);
  if (hovered_ && isEnabled()) face = pal.color(QPalette::Highlight).lighter(170);
  p.fillRect(r, face);
  // A raised edge, sunken while pressed.
  p.setPen(down ? pal.color(QPalette::Dark) : pal.color(QPalette::Light));
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(down ? pal.color(QPalette::Light) : pal.color(QPalette::Shadow));
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
  if (hovered_ && isEnabled()) {
    p.setPen(pal.color(QPalette::Highlight));
    p.drawRect(r.adjusted(1, 1, -1, -1));
  }
  p.setPen(isEnabled() ? pal.color(QPalette::ButtonText)
                       : pal.color(QPalette::Disabled, QPalette::ButtonText));
  p.setFont(font());
  QRect text = rect();
  // Only the caption shifts, by one pixel right and down; the edges and focus frame use r and stay
  // put.
  if (down) text.translate(1, 1);
  p.drawText(text, Qt::AlignCenter, this->text());
  if (hasFocus()) {
    QPen pen(pal.color(QPalette::ButtonText), 1, Qt::DotLine);
    p.setPen(pen);
    p.drawRect(r.adjusted(3, 3, -3, -3));
  }
}

}  // namespace kv::tk::qt
