// The multi-line edit box: Tab and Shift+Tab leave it, Ctrl+Tab types a tab, Enter starts a new
// line; the Insert key is left to the window, which switches inserting and overwriting.
#pragma once

#include <QPlainTextEdit>

namespace kv::tk::qt {

class EditBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit EditBox(QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;
};

}  // namespace kv::tk::qt
