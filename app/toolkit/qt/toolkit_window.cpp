#include "app/toolkit/qt/toolkit_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPen>
#include <QProxyStyle>
#include <QScreen>
#include <QShortcut>
#include <QStyleFactory>
#include <QTimer>
#include <cstdlib>

#include "app/toolkit/qt/edit_box.h"
#include "app/toolkit/qt/owner_button.h"
#include "app/toolkit/qt/qt_backend.h"
#include "app/toolkit/qt/status_bar.h"
#include "app/toolkit/qt/window_icon.h"
#include "app/toolkit/state.h"
#include "app/toolkit/toolkit.h"

namespace kv::tk::qt {

namespace {

QColor qcolour(const Rgb& c) { return QColor(c.r, c.g, c.b); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

void colour(QWidget* w, const Control& c, QPalette::ColorRole bg) {
  if (c.own_colours) return;
  QPalette p = w->palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(g, bg, qcolour(c.background));
    p.setColor(g, QPalette::Window, qcolour(c.background));
    p.setColor(g, QPalette::WindowText, qcolour(c.foreground));
    p.setColor(g, QPalette::Text, qcolour(c.foreground));
  }
  // Disabled boxes are greyed, so that the user sees they take no input; labels keep their
  // background.
  p.setColor(QPalette::Disabled, QPalette::Window, qcolour(c.background));
  p.setColor(QPalette::Disabled, bg,
             bg == QPalette::Window ? qcolour(c.background) : QColor(240, 240, 240));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(109, 109, 109));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(109, 109, 109));
  w->setPalette(p);
}

// The history list, which shows that it has the keyboard focus even while no line is current
// (the style marks only a current line).
class FocusList : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  void paintEvent(QPaintEvent* e) override {
    QListWidget::paintEvent(e);
    if (!hasFocus()) return;
    // A thin line in the highlight colour inside the border, as the text boxes show focus.
    QPainter p(viewport());
    p.setPen(QPen(palette().color(QPalette::Highlight), 1));
    p.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
  }
  void focusInEvent(QFocusEvent* e) override {
    QListWidget::focusInEvent(e);
    viewport()->update();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QListWidget::focusOutEvent(e);
    viewport()->update();
  }
};

}  // namespace

ToolkitWindow::ToolkitWindow(Window& model, KeyboardLamps& lamps)
    : QMainWindow(nullptr), model_(model) {
  setObjectName(qs(model.name));  // assistive tools name the window by its title
  setWindowTitle(qs(model.title));
  Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (model.minimize_box) f |= Qt::WindowMinimizeButtonHint;
  if (model.maximize_box && model.sizable) f |= Qt::WindowMaximizeButtonHint;
  setWindowFlags(f);
  setWindowIcon(window_icon(model.icon).icon);

  QPalette pal = palette();
  pal.setColor(QPalette::Window, qcolour(model.background));
  setPalette(pal);
  setAutoFillBackground(true);

  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("client"));
  client_->setAutoFillBackground(true);
  setCentralWidget(client_);

  build_controls();
  build_menu();
  if (!model.statusbar.empty()) {
    status_ = new StatusBar(model, lamps, this);
    setStatusBar(status_);
  }
  move(model.col, model.row);
  if (model.sizable)
    resize(model.width, model.height);
  else
    setFixedSize(model.width, model.height);
  set_insert_mode(state().insert_mode);
  sync_hotkeys();
}

void ToolkitWindow::sync_hotkeys() {
  // A hot key's own action may free it: the shortcut is still handling its key then, so it is
  // disconnected now and deleted once control is back in the event loop.
  for (QShortcut* sc : shortcuts_) {
    sc->setEnabled(false);
    sc->disconnect();
    sc->deleteLater();
  }
  shortcuts_.clear();
  for (const HotKey& h : model_.hotkeys) {
    auto* sc = new QShortcut(QKeySequence(qs(h.key)), this);
    sc->setContext(Qt::WindowShortcut);
    sc->setObjectName(qs(h.key));
    const int64_t id = h.id;
    Window* w = &model_;
    connect(sc, &QShortcut::activated, this, [w, id] {
      for (const HotKey& k : w->hotkeys)
        if (k.id == id) {
          const Value action = k.action;  // the action may free the hot key it came from
          run_action(action);
          return;
        }
    });
    shortcuts_.push_back(sc);
  }
}

QWidget* ToolkitWindow::widget(const Control& c) const {
  auto it = widgets_.find(&c);
  return it == widgets_.end() ? nullptr : it->second;
}

void ToolkitWindow::build_controls() {
  QWidget* previous = nullptr;
  for (auto& cp : model_.controls) {
    Control& c = *cp;
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::Label: {
        auto* l = new QLabel(client_);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setWordWrap(true);
        l->setAutoFillBackground(true);
        l->setFocusPolicy(Qt::NoFocus);
        colour(l, c, QPalette::Window);
        w = l;
        break;
      }
      case ControlKind::TextBox: {
        auto* e = new QLineEdit(client_);
        if (c.max_length > 0) e->setMaxLength(c.max_length);
        e->setFrame(true);
        colour(e, c, QPalette::Base);
        w = e;
        break;
      }
      case ControlKind::OwnerButton: {
        auto* b = new OwnerButton(qs(c.caption), client_);
        b->setToolTip(qs(c.tooltip));
        w = b;
        break;
      }
      case ControlKind::EditBox: {
        auto* e = new EditBox(client_);
        // The box edits the model's text in place: a run's text is held once, not twice.
        e->share_text(&c.text);
        edit_revisions_[e] = c.text_revision;
        colour(e, c, QPalette::Base);
        w = e;
        break;
      }
      case ControlKind::Combo: {
        auto* cb = new QComboBox(client_);
        cb->setEditable(false);
        cb->setInsertPolicy(QComboBox::NoInsert);
        colour(cb, c, QPalette::Base);
        w = cb;
        break;
      }
      case ControlKind::ListBox: {
        auto* lw = new FocusList(client_);
        lw->setSelectionMode(QAbstractItemView::SingleSelection);
        lw->setSortingEnabled(false);
        colour(lw, c, QPalette::Base);
        add_copy_actions(lw);
        w = lw;
        break;
      }
    }
    w->setObjectName(qs(c.name));
    w->setFont(QFont(qs(c.font), c.font_size));
    int height = c.height;
    if (auto* cb = qobject_cast<QComboBox*>(w)) {
      // Closed, the combo box is as high as its text needs; open, its list is at most
      // list_height pixels high.
      height = cb->sizeHint().height();
      int row = cb->fontMetrics().height() + 4;
      cb->setMaxVisibleItems(std::max(1, c.list_height / row));
    }
    w->setGeometry(c.col, c.row, c.width, height);
    widgets_[&c] = w;
    connect_model(c, w);
    if (c.kind != ControlKind::Label) {
      if (previous) QWidget::setTabOrder(previous, w);
      previous = w;
    }
  }
  // Labels name the boxes on their right: as buddies, and in the boxes' accessible names.
  for (auto& cp : model_.controls)
    if (cp->kind == ControlKind::Label)
      if (Control* box = model_.labelled_box(*cp))
        static_cast<QLabel*>(widget(*cp))->setBuddy(widget(*box));
  for (auto& cp : model_.controls) push(*cp);
}

void ToolkitWindow::add_copy_actions(QListWidget* list) {
  // The history holds the answers, so its lines can be copied: the selected one, or all of
  // them when none is selected (Ctrl+C), or all of them at once.
  auto lines = [list](bool selected_only) {
    QStringList out;
    if (selected_only && list->currentItem() && list->currentItem()->isSelected())
      return QStringList{list->currentItem()->text()};
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  };
  auto* copy = new QAction(QStringLiteral("Copy"), list);
  copy->setObjectName(QStringLiteral("Copy"));
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, list,
          [lines] { QGuiApplication::clipboard()->setText(lines(true).join('\n')); });
  auto* copy_all = new QAction(QStringLiteral("Copy All"), list);
  copy_all->setObjectName(QStringLiteral("Copy All"));
  connect(copy_all, &QAction::triggered, list,
          [lines] { QGuiApplication::clipboard()->setText(lines(false).join('\n')); });
  list->addAction(copy);
  list->addAction(copy_all);
  list->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void ToolkitWindow::connect_model(Control& c, QWidget* w) {
  Control* cp = &c;
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    connect(e, &QLineEdit::textChanged, this, [this, cp, e](const QString& t) {
      if (pushing_) return;
      std::string kept = apply_text_rules(*cp, t.toStdString());
      if (kept != t.toStdString()) {
        // Removed at once: put back the filtered text with the caret after what stays of the
        // text before it (a removed character may lie after the caret, e.g. a minus that is no
        // longer first).
        const QString before = qs(apply_text_rules(*cp, t.left(e->cursorPosition()).toStdString()));
        const QString now = qs(kept);
        pushing_ = true;
        e->setText(now);
        e->setCursorPosition(static_cast<int>(std::min(before.size(), now.size())));
        pushing_ = false;
      }
      cp->text = kept;
    });
  } else if (auto* b = qobject_cast<OwnerButton*>(w)) {
    connect(b, &QPushButton::clicked, this, [cp] { run_action(cp->action); });
  } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
    connect(cb, &QComboBox::currentIndexChanged, this, [this, cp](int i) {
      if (!pushing_) cp->selected = i + 1;
    });
  } else if (auto* lw = qobject_cast<QListWidget*>(w)) {
    connect(lw, &QListWidget::currentRowChanged, this, [this, cp](int r) {
      if (!pushing_) cp->selected = r + 1;
    });
  }
}

void ToolkitWindow::push(const Control& c) {
  QWidget* w = widget(c);
  if (!w) return;
  pushing_ = true;
  w->setEnabled(c.enabled);
  w->setToolTip(qs(c.tooltip));
  w->setAccessibleName(qs(model_.accessible_name(c)));
  w->setAccessibleDescription(qs(c.accessible_description));
  switch (c.kind) {
    case ControlKind::Label:
      static_cast<QLabel*>(w)->setText(qs(c.caption));
      break;
    case ControlKind::OwnerButton:
      static_cast<QPushButton*>(w)->setText(qs(c.caption));
      break;
    case ControlKind::TextBox: {
      auto* e = static_cast<QLineEdit*>(w);
      if (e->text().toStdString() != c.text) e->setText(qs(c.text));
      break;
    }
    case ControlKind::EditBox: {
      // The box already holds the model's text; it recounts the lines only when the text was
      // replaced (a change of the enabled state leaves caret and view where they are).
      auto* e = static_cast<EditBox*>(w);
      uint64_t& seen = edit_revisions_[e];
      if (seen != c.text_revision) {
        seen = c.text_revision;
        e->reload();
      }
      break;
    }
    case ControlKind::Combo: {
      auto* cb = static_cast<QComboBox*>(w);
      QStringList items;
      for (const std::string& s : c.items) items << qs(s);
      bool same = cb->count() == items.size();
      for (int i = 0; same && i < cb->count(); ++i) same = cb->itemText(i) == items[i];
      if (!same) {
        cb->clear();
        cb->addItems(items);
      }
      cb->setCurrentIndex(c.selected - 1);
      break;
    }
    case ControlKind::ListBox: {
      auto* lw = static_cast<QListWidget*>(w);
      // Lines are only ever appended or all removed; add what is new, else rebuild.
      bool prefix = lw->count() <= static_cast<int>(c.items.size());
      for (int i = 0; prefix && i < lw->count(); ++i)
        prefix = lw->item(i)->text().toStdString() == c.items[static_cast<size_t>(i)];
      if (!prefix) lw->clear();
      for (size_t i = static_cast<size_t>(lw->count()); i < c.items.size(); ++i)
        lw->addItem(qs(c.items[i]));
      lw->setCurrentRow(c.selected - 1);
      break;
    }
  }
  pushing_ = false;
}

namespace {

// Adds the entries of one menu level (popups with their entries, and items) to a menu or to
// the menu bar; both have addMenu and addAction. Each caption shows its mnemonic.
template <typename Menu>
void add_entries(Menu* to, const std::vector<std::unique_ptr<MenuEntry>>& entries, QObject* owner) {
  const std::vector<std::string> shown = with_mnemonics(entries);
  for (size_t i = 0; i < entries.size(); ++i) {
    const MenuEntry& e = *entries[i];
    if (e.popup) {
      QMenu* m = to->addMenu(qs(shown[i]));
      m->setObjectName(qs(e.caption));
      add_entries(m, e.items, owner);
      continue;
    }
    QAction* a = to->addAction(qs(shown[i]));
    a->setObjectName(qs(e.caption));
    if (!e.shortcut.empty()) {
      a->setShortcut(QKeySequence(qs(e.shortcut)));
      a->setShortcutContext(Qt::WindowShortcut);
    }
    const MenuEntry* ep = &e;
    QObject::connect(a, &QAction::triggered, owner, [ep] { run_action(ep->action); });
  }
}

// Alt alone moves into the menu bar on every desktop style, as F10 does.
class AltKeyStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_MenuBar_AltKeyNavigation) return 1;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

void ToolkitWindow::build_menu() {
  if (model_.menu.empty()) return;
  QMenuBar* bar = menuBar();
  auto* style = new AltKeyStyle(QApplication::style()->name());
  style->setParent(bar);
  bar->setStyle(style);
  add_entries(bar, model_.menu, this);
  // F10 opens the first menu.
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
  f10->setContext(Qt::WindowShortcut);
  connect(f10, &QShortcut::activated, this, [bar] {
    if (!bar->actions().isEmpty()) bar->setActiveAction(bar->actions().first());
  });
}

void ToolkitWindow::fit_frame() {
  if (model_.sizable) return;
  QSize frame = frameGeometry().size() - geometry().size();
  QSize want(model_.width - frame.width(), model_.height - frame.height());
  if (want != size()) setFixedSize(want);
}

void ToolkitWindow::centre() {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  QRect area = s->availableGeometry();
  move(area.x() + (area.width() - model_.width) / 2,
       area.y() + (area.height() - model_.height) / 2);
}

void ToolkitWindow::set_insert_mode(bool inserting) {
  for (auto& [c, w] : widgets_)
    if (auto* e = qobject_cast<EditBox*>(w)) e->setOverwriteMode(!inserting);
}

void ToolkitWindow::closeEvent(QCloseEvent* e) {
  // The close box releases the window; for the main window that ends the process.
  e->ignore();
  release_window(model_);
  if (model_.released) e->accept();
}

void ToolkitWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Insert && e->modifiers() == Qt::NoModifier) {
    toggle_insert();
    return;
  }
  // Enter that no control took (a text box, the closed mode list) runs the default button.
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  if (enter && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier)
    if (Control* d = model_.default_button())
      if (auto* b = qobject_cast<QPushButton*>(widget(*d)); b && b->isEnabled()) {
        b->animateClick();
        return;
      }
  QMainWindow::keyPressEvent(e);
}

void ToolkitWindow::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // The frame is known only once the window manager has framed the window.
  QTimer::singleShot(0, this, [this] { fit_frame(); });
  QTimer::singleShot(200, this, [this] { fit_frame(); });
}

}  // namespace kv::tk::qt
