// The owner-drawn push button: drawn by us in the toolkit's own colours, highlighted exactly
// while the pointer is over it and its window takes input, with no tooltip.
#pragma once

#include <QPushButton>
#include <QTimer>

namespace kv::tk::qt {

class OwnerButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(bool hovered READ hovered)

 public:
  OwnerButton(const QString& caption, QWidget* parent);
  bool hovered() const { return hovered_; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void set_hovered(bool on);
  // Whether the pointer is over the button now, read from the pointer's position: after a
  // modal box closes, the window system may send an enter but no leave.
  bool pointer_over() const;

  bool hovered_ = false;
  QTimer hover_check_;  // runs while highlighted, to drop a highlight that no leave ends
};

}  // namespace kv::tk::qt
