#include "app/toolkit/qt/edit_box.h"

#include <QKeyEvent>

namespace kv::tk::qt {

EditBox::EditBox(QWidget* parent) : QPlainTextEdit(parent) {
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

bool EditBox::event(QEvent* e) {
  // Ctrl+Tab would otherwise be taken for moving the focus.
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Tab && (k->modifiers() & Qt::ControlModifier)) {
      insertPlainText(QStringLiteral("\t"));
      return true;
    }
  }
  return QPlainTextEdit::event(e);
}

void EditBox::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Insert && e->modifiers() == Qt::NoModifier) {
    e->ignore();  // the window switches the insert state
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

}  // namespace kv::tk::qt
