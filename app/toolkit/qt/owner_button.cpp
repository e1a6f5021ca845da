#include "app/toolkit/qt/owner_button.h"

#include <QEnterEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace kv::tk::qt {

OwnerButton::OwnerButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

void OwnerButton::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  update();
  QPushButton::enterEvent(e);
}

void OwnerButton::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QPushButton::leaveEvent(e);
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
  if (down) text.translate(1, 1);
  p.drawText(text, Qt::AlignCenter, this->text());
  if (hasFocus()) {
    QPen pen(pal.color(QPalette::ButtonText), 1, Qt::DotLine);
    p.setPen(pen);
    p.drawRect(r.adjusted(3, 3, -3, -3));
  }
}

}  // namespace kv::tk::qt
