// The owner-drawn push button: drawn by us in the toolkit's own colours, highlighted while the
// mouse is over it, with no tooltip.
#pragma once

#include <QPushButton>

namespace kv::tk::qt {

class OwnerButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(bool hovered READ hovered)

 public:
  OwnerButton(const QString& caption, QWidget* parent);
  bool hovered() const { return hovered_; }

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  bool hovered_ = false;
};

}  // namespace kv::tk::qt
