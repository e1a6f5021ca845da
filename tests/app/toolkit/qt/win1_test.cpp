// The main window on the real widgets (offscreen platform): layout, tab order, numeric boxes,
// disabled boxes, the list, the status bar, the icon, long runs, and the process end.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "app/cost_model_window.h"
#include "app/registration.h"
#include "app/toolkit/qt/edit_box.h"
#include "app/toolkit/qt/owner_button.h"
#include "app/toolkit/qt/qt_backend.h"
#include "app/toolkit/qt/status_bar.h"
#include "app/toolkit/qt/toolkit_window.h"
#include "app/toolkit/qt/window_icon.h"
#include "app/toolkit/registry.h"
#include "app/toolkit/toolkit.h"
#include "kv.h"
#include "platform/clock.h"

using kv::Value;
namespace qt = kv::tk::qt;

// Drives the main window on real widgets and checks it from both sides: through Qt's own classes,
// and through the toolkit's property and method calls. For each test, init resets the process,
// builds the window by calling RPEPPI1 and leaves its event loop at once, so the test body has an
// open, active window. The procedures behind the two buttons are replaced by recorders that write
// to trace_, and exit codes go to exits_ while the test carries on. Runtime errors gather in
// errors_, which cleanup requires to be empty. Long runs are tested on a clock the test advances
// itself, and the real process end in a child process.
class Win1Test : public QObject {
  Q_OBJECT

 private:
  // Descriptions of the runtime errors raised since init; a test passes only if this is still
  // empty in cleanup.
  std::vector<std::string> errors_;
  std::vector<std::string> trace_;
  std::vector<int> exits_;

  // Finds a control of win1 by its toolkit name. The result is null when the widget is not a T, so
  // asking for the wrong class does not give a usable pointer.
  template <typename T>
  T* w(const char* control) {
    return qobject_cast<T*>(qt::widget("win1", control));
  }
  qt::ToolkitWindow* win() { return qt::top_level("win1"); }
  // Gives an empty name when nothing has the focus, so a test can compare the result without a
  // null check.
  QString focused() {
    QWidget* f = QApplication::focusWidget();
    return f ? f->objectName() : QString();
  }

 private slots:
  void init() {
    kv::reset_process();
    errors_.clear();
    trace_.clear();
    exits_.clear();
    // Errors are collected and answered with an empty value, so no error box opens to block the
    // test.
    kv::set_error_handler([this](const kv::ErrorRecord& e) {
      errors_.push_back(kv::describe(e));
      return Value();
    });
    int argc = 1;
    static char name[] = "qt_tests";
    static char* argv[] = {name, nullptr};
    // QApplication keeps a reference to its argument count, so what is passed on must outlive
    // init; the local argc would not.
    static int keep_argc = argc;
    kv::tk::use_qt(keep_argc, argv);
    // Set before the window exists, so that closing it in a test records the code and the test
    // program goes on.
    kv::tk::set_exit_hook([this](int code) { exits_.push_back(code); });
    kv::KV_ON();
    // Each recorder notes its own name, so a test can see which button or hot key ran, and how
    // often, without the real work being done. The name is captured by value because p ends with
    // each turn of the loop.
    for (const char* proc : {"MYOPTIBTN", "CLEARHIS"}) {
      std::string p = proc;
      kv::process().procedures.add(p, [this, p](kv::Args) {
        trace_.push_back(p);
        return Value();
      });
    }
    // RPEPPI1 runs the loop; leave it as soon as the window shows.
    QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
    kv::call("RPEPPI1");
    QVERIFY(win());
    // Keyboard input and QApplication::focusWidget() depend on an active window, so no test starts
    // before the window is shown and active.
    QVERIFY(QTest::qWaitForWindowExposed(win()));
    win()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(win()));
  }
  void cleanup() {
    // Comes before the comparison because a failing QCOMPARE returns from the function, and the
    // reset would then be skipped.
    kv::reset_process();
    QCOMPARE(errors_, std::vector<std::string>{});
  }

  void window_frame_and_layout() {
    QCOMPARE(win()->windowTitle(), QString("Optimization of total cost for velkarin pump station"));
    QCOMPARE(win()->frameGeometry().size(), QSize(768, 477));
    QCOMPARE(win()->minimumSize(), win()->maximumSize());  // not resizable
    Qt::WindowFlags f = win()->windowFlags();
    QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
    QVERIFY(f & Qt::WindowCloseButtonHint);
    QCOMPARE(win()->palette().color(QPalette::Window), QColor(255, 255, 255));

    // Positions are in the client area, which begins under the menu bar.
    QWidget* client = win()->client();
    QCOMPARE(client->mapTo(win(), QPoint(0, 0)).y(), win()->menuBar()->height());
    struct Row {
      const char* name;
      int col, row, width, height;
    };
    // Column, row, width and height as the toolkit lays them out. The controls are direct children
    // of the client area, so geometry() can be compared with these numbers without any mapping.
    const Row rows[] = {
        {"lbl5", 30, 20, 170, 30},    {"text5", 210, 20, 119, 26},  {"lbl1", 180, 50, 20, 30},
        {"lbl2", 40, 80, 160, 30},    {"lbl3", 180, 110, 20, 30},   {"text1", 210, 50, 119, 26},
        {"text2", 210, 80, 119, 26},  {"text3", 210, 110, 119, 26}, {"btn1", 360, 20, 130, 30},
        {"edit1", 10, 180, 320, 130}, {"text4", 160, 330, 170, 30}, {"btn2", 10, 330, 130, 30},
        {"lbl6", 160, 145, 40, 30},   {"text6", 480, 330, 270, 30}, {"lbl7", 359, 330, 120, 20},
        {"list1", 360, 55, 390, 255}};
    for (const Row& r : rows) {
      QWidget* x = qt::widget("win1", r.name);
      QVERIFY2(x, r.name);
      QCOMPARE(x->parentWidget(), client);
      QCOMPARE(x->geometry(), QRect(r.col, r.row, r.width, r.height));
      QCOMPARE(x->font().family(), QString("Arial"));
      // The names starting with b are the two buttons, set in 10 points; the other controls in the
      // table use 9.
      QCOMPARE(x->font().pointSize(), r.name[0] == 'b' ? 10 : 9);
    }
    // Kept out of the table because only its position and width are compared, not its height.
    QComboBox* combo = w<QComboBox>("combo1");
    QCOMPARE(combo->geometry().topLeft(), QPoint(209, 145));
    QCOMPARE(combo->width(), 120);
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->currentText(), QString("Design Mode"));
    QCOMPARE(w<QLabel>("lbl5")->text(), QString("Working Pumps Range From"));
    QCOMPARE(w<QPushButton>("btn2")->text(), QString("Minimum Cost"));

    // The status bar lies below the last row of controls (330 + 30).
    qt::StatusBar* bar = win()->status();
    QVERIFY(bar);
    // Both points are mapped to the window, so the menu bar's height counts on both sides: the bar
    // must start at or below client row 360.
    QVERIFY(bar->mapTo(win(), QPoint(0, 0)).y() >= client->mapTo(win(), QPoint(0, 360)).y());
    QCOMPARE(bar->item_widget(1)->width(), 70);
    QCOMPARE(bar->item_widget(2)->width(), 95);
    QCOMPARE(bar->item_widget(3)->width(), 100);
    QCOMPARE(bar->item_widget(4)->width(), 75);
    // Only the form of the date and the time is checked, two digits in each part, since the values
    // change from run to run.
    QString date = qobject_cast<QLabel*>(bar->item_widget(0))->text();
    QVERIFY2(QRegularExpression("^\\d\\d/\\d\\d/\\d\\d$").match(date).hasMatch(), qPrintable(date));
    QString clock = qobject_cast<QLabel*>(bar->item_widget(1))->text();
    QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(clock).hasMatch(),
             qPrintable(clock));
    QVERIFY(bar->item_widget(0)->width() >= 70);  // stretches over what the others leave

    // A new title shows at once.
    kv::tk::SETPROPERTY(Value("win1"), Value("Title"), Value("Pump station"), Value());
    QCOMPARE(win()->windowTitle(), QString("Pump station"));

    // Each menu shows its mnemonic (Alt+F opens File); Exit has the desktop's quit key.
    QMenu* file = win()->menuBar()->findChild<QMenu*>("File");
    QVERIFY(file);
    QCOMPARE(file->title(), QString("&File"));
    QCOMPARE(file->actions().size(), 2);
    QCOMPARE(file->actions()[0]->text(), QString::fromUtf8("&Save Results\u2026"));
    QCOMPARE(file->actions()[1]->text(), QString("&Exit"));
    QCOMPARE(file->actions()[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QStringList titles;
    for (QAction* a : win()->menuBar()->actions()) titles << a->text();
    QCOMPARE(titles, (QStringList{"&File", "&View", "&Help"}));
  }

  // Starts on text5 and presses Tab nine times, which goes once round the nine controls that take
  // the focus and ends on text5 again. text4 and text6 are missing from the round because they are
  // disabled.
  void focus_and_tab_order() {
    QCOMPARE(focused(), QString("text5"));
    QStringList seen;
    for (int i = 0; i < 9; ++i) {
      // The key goes to whichever widget has the focus at that moment, so each press continues
      // from where the last one ended.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      seen << focused();
    }
    QCOMPARE(seen, QStringList({"text1", "text2", "text3", "btn1", "edit1", "btn2", "combo1",
                                "list1", "text5"}));
    // Qt reports Shift+Tab as its own key, Key_Backtab. From text5 it wraps backwards to list1.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), QString("list1"));
    QCOMPARE(kv::tk::GETPROPERTY(Value("win1"), Value("Focused"), Value(), Value()),
             Value("list1"));

    // In the edit box: Ctrl+Tab types a tab, Enter a new line, Shift+Tab leaves backwards.
    w<qt::EditBox>("edit1")->setFocus();
    QTest::keyClicks(w<qt::EditBox>("edit1"), "a");
    QTest::keyClick(w<qt::EditBox>("edit1"), Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClick(w<qt::EditBox>("edit1"), Qt::Key_Return);
    QTest::keyClicks(w<qt::EditBox>("edit1"), "b");
    QCOMPARE(focused(), QString("edit1"));
    // The new line is read back as CR LF, although only one key was pressed, and the tab stays a
    // single character.
    QCOMPARE(kv::tk::GETPROPERTY(Value("win1"), Value("edit1"), Value("Value"), Value()),
             Value("a\t\r\nb"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), QString("btn1"));

    // Space presses the focused button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(trace_, std::vector<std::string>{"CLEARHIS"});
  }

  // Checks the filter of a number box by what is left in it and by the number the toolkit reads
  // from it. Digits stay, a minus stays only at the front, and a text without digits reads as 0.
  void numeric_boxes_filter_typed_and_pasted_text() {
    QLineEdit* box = w<QLineEdit>("text5");
    struct Case {
      const char* typed;
      const char* text;
      double value;
    };
    // The minus is judged by what the box holds when it is typed. In "1-2" a digit is already
    // there, so the minus is refused and 12 remains; in "x-7" the x was refused, the box is still
    // empty, and the minus is kept.
    const Case typed[] = {{"12a b.5", "125", 125},
                          {"-3", "-3", -3},
                          {"1-2", "12", 12},
                          {"-", "-", 0},
                          {"x-7", "-7", -7}};
    for (const Case& c : typed) {
      box->clear();
      QTest::keyClicks(box, c.typed);
      QCOMPARE(box->text(), QString(c.text));
      QCOMPARE(kv::tk::GETPROPERTY(Value("win1"), Value("text5"), Value("Value"), Value()),
               Value(c.value, 0));
    }
    // Pasted text is judged as a whole, unlike typed text. In "x-3" the minus is not the first
    // character pasted, so it is dropped and 3 is left, while typing "x-7" gives -7. In "-4.5e2"
    // the point and the letter go, which leaves -452.
    const Case pasted[] = {{"x-3", "3", 3}, {"-4.5e2", "-452", -452}, {"abc", "", 0}};
    for (const Case& c : pasted) {
      box->clear();
      QApplication::clipboard()->setText(c.typed);
      box->setFocus();
      box->paste();
      QCOMPARE(box->text(), QString(c.text));
      QCOMPARE(kv::tk::GETPROPERTY(Value("win1"), Value("text5"), Value("Value"), Value()),
               Value(c.value, 0));
    }
    // Typed before a leading minus, which then goes: the caret stays after what was typed.
    box->setText("-5");
    // The caret is put before the minus. Typing 3 makes "3-5", the minus is no longer in front and
    // goes, and 4 must then land after the 3: "345". A caret off by one place would give "354".
    box->home(false);
    QTest::keyClicks(box, "34");
    QCOMPARE(box->text(), QString("345"));
    box->clear();
    // 300 digits go in at once and 255 remain, so the length limit also holds for text inserted by
    // code.
    box->insert(QString(300, '7'));
    QCOMPARE(box->text().size(), 255);
  }

  // Disabled boxes must refuse the focus and typed keys, and yet show what the program writes to
  // them through the toolkit.
  void disabled_boxes_take_no_focus_or_input() {
    for (const char* name : {"text4", "text6"}) {
      QLineEdit* box = w<QLineEdit>(name);
      QVERIFY(!box->isEnabled());
      box->setFocus();
      QVERIFY(focused() != name);
      QTest::keyClicks(box, "123");
      QCOMPARE(box->text(), QString());
    }
    // Shown values still reach a disabled box.
    kv::tk::SETPROPERTY(Value("win1"), Value("text4"), Value("Value"), Value("42 = F ( 1 , 2)  "));
    QCOMPARE(w<QLineEdit>("text4")->text(), QString("42 = F ( 1 , 2)"));
    // The limit counts characters, not the bytes of their UTF-8 form.
    QString long_text(300, QChar(0xE4));
    kv::tk::SETPROPERTY(Value("win1"), Value("text4"), Value("Value"),
                        Value(long_text.toStdString()));
    QCOMPARE(w<QLineEdit>("text4")->text(), long_text.left(255));
  }

  void list_keeps_the_order_lines_are_added() {
    // The lines are given out of alphabetical order on purpose: a sorting list would put "Design
    // Mode" first and fail.
    for (const char* line : {"Max. Efficiency : 3", "Design Mode : 1", "Max. Discharge : 2"})
      kv::tk::DOMETHOD(Value("win1"), Value("list1"), Value("AddItem"), Value(line));
    QListWidget* list = w<QListWidget>("list1");
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QString("Max. Efficiency : 3"));
    QCOMPARE(list->item(1)->text(), QString("Design Mode : 1"));
    QCOMPARE(list->item(2)->text(), QString("Max. Discharge : 2"));
    kv::tk::DOMETHOD(Value("win1"), Value("list1"), Value("DeleteAllItems"), Value());
    QCOMPARE(list->count(), 0);
    // The mode list follows the model both ways.
    w<QComboBox>("combo1")->setCurrentIndex(2);
    QCOMPARE(kv::tk::GETPROPERTY(Value("win1"), Value("combo1"), Value("Value"), Value()),
             Value(3));
  }

  // Sends the enter and leave events straight to the button, which handles them before sendEvent
  // returns, so the highlight can be checked without waiting and without moving the pointer.
  void owner_buttons_highlight_while_hovered() {
    auto* b = w<qt::OwnerButton>("btn2");
    QVERIFY(b->toolTip().isEmpty());
    QVERIFY(!b->hovered());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(b, &enter);
    QVERIFY(b->hovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b, &leave);
    QVERIFY(!b->hovered());
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(trace_, std::vector<std::string>{"MYOPTIBTN"});
  }

  void a_highlight_follows_the_pointer_across_a_message_box() {
    // The "Sorry" box is open while the pointer moves onto "Clear History"; Enter closes the
    // box, then the pointer moves away.
    auto* b = w<qt::OwnerButton>("btn1");
    const QPoint away(5, 300);  // the client area left of edit1: no control there
    QTest::mouseMove(win()->client(), away);
    QVERIFY(!b->hovered());
    // Starts as true, so the check after the box fails if the timer's code stops before it has
    // read the real state.
    bool hovered_while_blocked = true;
    // Runs inside the message box's own event loop, since MSGBOX does not return until the box is
    // closed. The pointer is moved onto the button while the box blocks the window, and then
    // Return presses the box's button.
    QTimer::singleShot(0, qApp, [&] {
      QWidget* box = QApplication::activeModalWidget();
      QVERIFY(box);
      QCursor::setPos(b->mapToGlobal(b->rect().center()));
      QTest::mouseMove(b);
      hovered_while_blocked = b->hovered();
      QTest::keyClick(box, Qt::Key_Return);
    });
    kv::tk::MSGBOX(Value("Number of pumps is out of range (16-18)"), Value("Sorry"));
    QVERIFY(!hovered_while_blocked);  // the window takes no input while the box is open
    // Lets events queued while the box closed reach the window before the highlight is read.
    QCoreApplication::processEvents();
    QVERIFY(b->hovered());  // the pointer is over it again once the window takes input
    QCursor::setPos(win()->client()->mapToGlobal(away));
    QTest::mouseMove(win()->client(), away);
    QVERIFY(!b->hovered());

    // After a modal box the window system may report the pointer's entry and never its leave:
    // the highlight still ends once the pointer is elsewhere.
    QCursor::setPos(b->mapToGlobal(b->rect().center()));
    // The pointer is already on the button here. The entry is sent by hand, and after the pointer
    // moves away no leave event is sent by hand, so the test waits up to 2 seconds for the
    // highlight to end.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(b, &enter);
    QVERIFY(b->hovered());
    QCursor::setPos(win()->client()->mapToGlobal(away));
    QVERIFY(QTest::qWaitFor([b] { return !b->hovered(); }, 2000));
  }

  // Measures each label's text on one line in the label's font and compares it with the room
  // inside the label. Widths that suit one font can be too small in another, so the check depends
  // on the fonts installed where it runs.
  void labels_and_captions_fit_in_the_resolved_font() {
    // The layout was made for Arial: a font of other metrics wraps or clips the labels.
    for (QLabel* l : win()->client()->findChildren<QLabel*>()) {
      const QFontMetrics fm(l->font());
      const QRect room = l->contentsRect();
      // QFontInfo names the font actually used, which can differ from the one asked for, so a
      // failure shows which substitute did not fit.
      const QString why =
          l->objectName() + " \"" + l->text() + "\" in " + QFontInfo(l->font()).family() + ": " +
          QString::number(fm.horizontalAdvance(l->text())) + " x " + QString::number(fm.height()) +
          " in " + QString::number(room.width()) + " x " + QString::number(room.height());
      QVERIFY2(fm.horizontalAdvance(l->text()) <= room.width(), qPrintable(why));
      QVERIFY2(fm.height() <= room.height(), qPrintable(why));
    }
    for (const char* name : {"btn1", "btn2"}) {
      auto* b = w<QPushButton>(name);
      const QFontMetrics fm(b->font());
      // Leaves 8 pixels for the button's edges beside the caption.
      QVERIFY2(fm.horizontalAdvance(b->text()) + 8 <= b->width(), name);
    }
  }

  void history_lines_can_be_copied() {
    const QStringList lines = {"Max. Efficiency : 83151936.000 = F ( 14 , 8)",
                               "Design Mode : 85507891.200 = F ( 17 , 8)"};
    for (const QString& l : lines)
      kv::tk::DOMETHOD(Value("win1"), Value("list1"), Value("AddItem"), Value(l.toStdString()));
    QListWidget* list = w<QListWidget>("list1");
    QCOMPARE(list->contextMenuPolicy(), Qt::ActionsContextMenu);
    // The actions are looked up as children by object name, and must also be in the list's own
    // actions(), because that is where Qt takes the entries of an ActionsContextMenu from.
    QAction* copy = list->findChild<QAction*>("Copy");
    QAction* copy_all = list->findChild<QAction*>("Copy All");
    QVERIFY(copy && copy_all);
    QVERIFY(list->actions().contains(copy) && list->actions().contains(copy_all));
    QClipboard* clip = QApplication::clipboard();
    struct Case {
      int row;  // selected row, -1 none
      QAction* action;
      QString copied;
    };
    // A null action means that the copy is made with Ctrl+C. "Copy All" is triggered with row 0
    // selected and must still give both lines, joined by a line feed.
    const Case cases[] = {
        {-1, nullptr, lines.join('\n')},  // Ctrl+C without a selection: every line
        {1, nullptr, lines[1]},           // Ctrl+C: the selected line
        {0, copy, lines[0]},
        {0, copy_all, lines.join('\n')},
    };
    for (const Case& c : cases) {
      // Overwrites the result of the case before, so a copy that does nothing leaves "before" and
      // fails.
      clip->setText("before");
      list->setCurrentRow(c.row);
      // Makes sure that no line is selected, which is the state in which Ctrl+C takes every line.
      if (c.row < 0) list->clearSelection();
      list->setFocus();
      if (c.action)
        c.action->trigger();
      else
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
      QCOMPARE(clip->text(), c.copied);
    }
    // text4 stays disabled: the history is where its text is copied from.
    QVERIFY(!w<QLineEdit>("text4")->isEnabled());
  }

  void controls_carry_names_for_assistive_tools() {
    struct Case {
      const char* control;
      const char* label;  // the label that names it, or null
      const char* name;
      // Rows that leave this out expect the control to have an empty description.
      const char* description = "";
    };
    // text1 and text3 share the short label "To", which says little when read aloud, so a
    // description tells which range each one ends. The descriptions are compared exactly, with
    // their line breaks.
    const Case cases[] = {
        {"text5", "lbl5", "Working Pumps Range From"},
        {"text1", "lbl1", "To", "Working Pumps Range, last value"},
        {"text2", "lbl2", "Working Hours Range From"},
        {"text3", "lbl3", "To", "Working Hours Range, last value"},
        {"combo1", "lbl6", "Mode",
         "Pumps each mode allows:\nDesign Mode: 16 to 18\nMax. Discharge: 12 to 18\n"
         "Max. Efficiency: 14 to 18"},
        {"text6", "lbl7", "Min. Cost (Absolute)"},
        {"btn1", nullptr, "Clear History"},
        {"btn2", nullptr, "Minimum Cost"},
        {"edit1", nullptr, "Cost of every combination"},
        {"text4", nullptr, "Minimum cost of the last run"},
        {"list1", nullptr, "History of minimum costs"},
    };
    for (const Case& c : cases) {
      QWidget* x = qt::widget("win1", c.control);
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(x);
      QVERIFY2(a, c.control);
      QCOMPARE(x->accessibleName(), QString(c.name));
      QCOMPARE(x->accessibleDescription(), QString(c.description));
      // On Linux a combo box reads out its selected item and is named through its label.
      if (!qobject_cast<QComboBox*>(x)) QCOMPARE(a->text(QAccessible::Name), QString(c.name));
      const auto labels = a->relations(QAccessible::Label);
      // Qt derives the label relation from QLabel's buddy, so both are checked: the label points
      // at the control, and the control's accessible interface leads back to that one label.
      // Controls named without a label must report no such relation.
      if (c.label) {
        QCOMPARE(w<QLabel>(c.label)->buddy(), x);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0].first->object(), w<QLabel>(c.label));
      } else {
        QVERIFY2(labels.isEmpty(), c.control);
      }
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(win())->text(QAccessible::Name),
             QString("Optimization of total cost for velkarin pump station"));
  }

  // Item 4 of the status bar shows and switches the overwrite mode of the edit box. Its lamp is
  // lit while typing overwrites, and the button and the Insert key must keep the lamp and the box
  // in step.
  void keyboard_items() {
    qt::StatusBar* bar = win()->status();
    auto* insert = qobject_cast<QToolButton*>(bar->item_widget(4));
    auto* edit = w<qt::EditBox>("edit1");
    QVERIFY(!edit->overwriteMode());
    QVERIFY(!bar->lamp_lit(4));
    insert->click();
    QVERIFY(edit->overwriteMode());
    QVERIFY(bar->lamp_lit(4));
    // The Insert key does the same.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Insert);
    QVERIFY(!edit->overwriteMode());
    QVERIFY(!bar->lamp_lit(4));
    // Offscreen the lock keys cannot be read: their lamps stay dark and a click fails nothing.
    qobject_cast<QToolButton*>(bar->item_widget(2))->click();
    qobject_cast<QToolButton*>(bar->item_widget(3))->click();
    bar->refresh_lamps();
    QVERIFY(!bar->lamp_lit(2));
    QVERIFY(!bar->lamp_lit(3));
  }

  void window_icon_and_its_fallbacks() {
    // The three sources are tried in this order: the program's resources, a file in the current
    // directory, then a standard icon.
    QCOMPARE(qt::window_icon("sun.ico").source, qt::WindowIcon::Resource);
    QVERIFY(!win()->windowIcon().availableSizes().isEmpty());
    QTemporaryDir dir;
    QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // The prefix ":/none/" leads to no resource and the new directory is still empty, so only the
    // standard icon is left. Once the file is copied in, the same call finds it.
    QCOMPARE(qt::window_icon("sun.ico", ":/none/").source, qt::WindowIcon::Standard);
    QVERIFY(QFile::copy(":/sun.ico", dir.filePath("sun.ico")));
    QCOMPARE(qt::window_icon("sun.ico", ":/none/").source, qt::WindowIcon::File);
    // The current directory belongs to the whole process and the temporary one is deleted with
    // dir, so the old one is put back.
    QDir::setCurrent(old);
  }

  void long_runs_show_a_modal_progress_dialog_that_cancels() {
    int64_t now = 0;
    // Time moves only when the test adds to now, so the delay before the dialog appears does not
    // depend on the speed of the machine.
    kv::platform::set_monotonic_clock([&now] { return now; });
    bool seen_modal = false;
    int steps = 0;
    bool done = kv::tk::with_progress("Minimum Cost", [&](kv::tk::Progress& p) {
      for (int i = 1; i <= 100; ++i) {
        now += 100;
        ++steps;
        // A false report means that the run was cancelled. The work must then stop and return
        // false itself, which with_progress hands back as its result.
        if (!p.report(i / 100.0)) return false;
        if (auto* d = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
          seen_modal = d->isModal() || d->windowModality() == Qt::ApplicationModal;
          // The cancel is noticed by a later report, so the loop takes at least one more step
          // before it ends.
          d->cancel();
        }
      }
      return true;
    });
    // The clock refers to the local variable now, so it is taken out before the checks: a failing
    // check returns at once and would leave the clock pointing at a variable that is gone.
    kv::platform::set_monotonic_clock({});
    QVERIFY(!done);
    QVERIFY(seen_modal);
    // At 100 ms a step, five or more steps mean that the dialog did not open at once; fewer than
    // 100 mean that the cancel cut the work short.
    QVERIFY(steps >= 5 && steps < 100);
    // Short work shows nothing.
    now = 0;
    kv::platform::set_monotonic_clock([&now] { return now; });
    QVERIFY(kv::tk::with_progress("quick", [&](kv::tk::Progress& p) {
      now += 100;
      p.report(1);
      return QApplication::activeModalWidget() == nullptr;
    }));
    kv::platform::set_monotonic_clock({});
  }

  void cancel_counts_until_the_new_text_is_shown() {
    // A run wide enough for the progress (1.2 million combinations, 54 MB of text). Each reading
    // of the clock is 200 ms later, so that every report is looked at.
    int64_t now = 0;
    kv::platform::set_monotonic_clock([&now] { return now += 200; });
    // Pumps 16 to 18 and hours 0 to 400000 give 3 * 400001 = 1200003 combinations.
    for (auto [box, text] :
         {std::pair{"text5", "16"}, {"text1", "18"}, {"text2", "0"}, {"text3", "400000"}})
      kv::tk::SETPROPERTY(Value("win1"), Value(box), Value("Value"), Value(text));
    struct Case {
      const char* when;
      int from, to;  // the user cancels at the first dialog value in [from, to]
      bool completes;
    };
    // The dialog counts to 1000. The third case cancels exactly there, with the costs computed and
    // the text not yet in the box, and this must still undo the run. A value of 2000 is never
    // reached, so the last case runs to its end.
    const Case cases[] = {
        {"as soon as the dialog shows", 0, 1000, false},
        {"late in the run", 600, 999, false},
        {"when all is done but the text not yet shown", 1000, 1000, false},
        {"never", 2000, 2000, true},
    };
    for (const Case& c : cases) {
      // Puts known contents in the three outputs, so that a cancelled run can be shown to have
      // changed none of them.
      kv::tk::SETPROPERTY(Value("win1"), Value("edit1"), Value("Value"), Value("before"));
      kv::tk::SETPROPERTY(Value("win1"), Value("text4"), Value("Value"), Value(""));
      kv::tk::DOMETHOD(Value("win1"), Value("list1"), Value("DeleteAllItems"), Value());
      int highest = -1;
      std::vector<int> values;
      QString title;
      bool title_fits = false;
      bool icon = false;
      QTimer user;
      // With an interval of 0 the timer fires whenever events are handled, which during the run
      // means while the progress is being reported. It plays the user who watches the dialog and
      // cancels it.
      user.setInterval(0);
      connect(&user, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        // After the cancel nothing more is recorded and the dialog is not cancelled twice.
        if (!d || d->wasCanceled()) return;
        title = d->windowTitle();
        title_fits = d->width() > d->fontMetrics().horizontalAdvance(title) + 100;
        icon = !d->windowIcon().isNull();
        highest = std::max(highest, d->value());
        // Only a changed value is added, so the length of the list shows how often the dialog
        // moved, not how often the timer fired.
        if (values.empty() || values.back() != d->value()) values.push_back(d->value());
        if (d->value() >= c.from && d->value() <= c.to) d->cancel();
      });
      user.start();
      // Called directly, because init has put a recorder under this name in the procedure table
      // and a click on the button would run that instead.
      kv::app::MYOPTIBTN();
      user.stop();
      const QString edit1 = QString::fromStdString(w<qt::EditBox>("edit1")->text());
      // A short title of its own, which the dialog is wide enough to show whole.
      QCOMPARE(title, QString("Minimum Cost"));
      QVERIFY(title_fits);
      QVERIFY(icon);
      if (c.completes) {
        QVERIFY2(edit1.startsWith("Total cost = F ( Pumps , Hours )\r\n"), c.when);
        // One line for each of the 1200003 combinations and two more, the heading among them.
        QCOMPARE(w<qt::EditBox>("edit1")->line_count(), size_t(3 * 400001 + 2));
        QCOMPARE(w<QListWidget>("list1")->count(), 1);
        QCOMPARE(highest, 1000);
        // The dialog moves on while the box prepares the text, not only while costs are
        // computed: it shows several values past the half.
        QVERIFY2(std::count_if(values.begin(), values.end(), [](int v) { return v > 500; }) >= 3,
                 qPrintable(QString::number(values.size())));
      } else {
        QCOMPARE(edit1, QString("before"));
        QVERIFY2(w<QListWidget>("list1")->count() == 0, c.when);
        QCOMPARE(w<QLineEdit>("text4")->text(), QString());
      }
    }
    kv::platform::set_monotonic_clock({});
  }

  void a_prepared_text_is_shown_with_its_counted_lines() {
    // A progress without a dialog: it keeps each fraction reported and cancels at the first one
    // that reaches stop_at. The default of 2 lies beyond the last fraction, 1.0, so nothing is
    // cancelled.
    struct Recorder : kv::tk::Progress {
      std::vector<double> seen;
      double stop_at = 2;
      bool report(double f) override {
        seen.push_back(f);
        return f < stop_at;
      }
    };
    std::string text;
    for (int i = 0; i < 600000; ++i)
      text += "  12345678.000 =  F ( 16 , " + std::to_string(i) + ")\r\n";
    // The 600000 lines all end in CR LF, and the empty line after the last one counts too.
    const size_t lines = 600001;
    auto* box = w<qt::EditBox>("edit1");
    box->set_text("before");
    {
      Recorder cancel;
      cancel.stop_at = 0.8;
      kv::tk::PreparedText p;
      // The last two numbers are the part of the whole progress that this step fills, so its
      // reports begin at 0.5 or later. The cancel comes at 0.8, and the box must keep its old
      // text.
      QVERIFY(!kv::tk::prepare_text("win1", "edit1", text, cancel, 0.5, 1.0, p));
      QCOMPARE(box->text(), std::string("before"));
      QVERIFY(cancel.seen.size() >= 2 && cancel.seen.front() >= 0.5);
    }
    Recorder all;
    kv::tk::PreparedText p;
    QVERIFY(kv::tk::prepare_text("win1", "edit1", text, all, 0.5, 1.0, p));
    QCOMPARE(box->text(), std::string("before"));  // not shown yet
    // Reports must not go backwards and must end exactly at 1.0, or the dialog would jump back or
    // stop short.
    QVERIFY(std::is_sorted(all.seen.begin(), all.seen.end()));
    QVERIFY(all.seen.size() >= 4);
    QCOMPARE(all.seen.back(), 1.0);
    kv::tk::show_prepared(p);
    QCOMPARE(box->text(), text);
    QCOMPARE(box->line_count(), lines);
    // Another text of the same size afterwards is counted anew.
    std::string other(text.size(), 'x');
    other[10] = '\n';
    kv::tk::SETPROPERTY(Value("win1"), Value("edit1"), Value("Value"), Value(other));
    QCOMPARE(box->line_count(), size_t(2));
  }

  void message_boxes_are_modal_topmost_ok_boxes() {
    struct Seen {
      QMessageBox::Icon icon;
      QString text, title;
      bool topmost, modal, ok_only;
    };
    std::vector<Seen> seen;
    // Must be called before each box is opened, since the box blocks until it is closed. One call
    // handles one box: it notes what the box looks like and accepts it. If no message box is
    // found, nothing is added and the count of three fails.
    auto close_next = [&seen] {
      QTimer::singleShot(0, qApp, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen.push_back({box->icon(), box->text(), box->windowTitle(),
                        bool(box->windowFlags() & Qt::WindowStaysOnTopHint),
                        box->windowModality() == Qt::ApplicationModal,
                        box->buttons().size() == 1 &&
                            box->standardButton(box->buttons()[0]) == QMessageBox::Ok});
        box->accept();
      });
    };
    close_next();
    kv::tk::MSGBOX(Value("Number of pumps is out of range (16-18)"), Value("Sorry"));
    close_next();
    kv::tk::MSGINFO(Value("Number of pumps is out of range (14 to 18)"), Value("Sorry"), Value(),
                    Value(false));
    close_next();
    kv::tk::MSGSTOP(Value("boom"), Value("Runtime Error"), Value(), Value(false));
    QCOMPARE(seen.size(), size_t(3));
    QCOMPARE(seen[0].icon, QMessageBox::NoIcon);
    QCOMPARE(seen[0].text, QString("Number of pumps is out of range (16-18)"));
    QCOMPARE(seen[0].title, QString("Sorry"));
    QCOMPARE(seen[1].icon, QMessageBox::Information);
    QCOMPARE(seen[2].icon, QMessageBox::Critical);
    QCOMPARE(seen[2].title, QString("Runtime Error"));
    for (const Seen& s : seen) QVERIFY(s.topmost && s.modal && s.ok_only);
  }

  // The second key press comes after the release, so the trace must stay at one entry.
  void hot_keys_run_their_action_until_released() {
    Value id = kv::tk::DEFINEHOTKEY(Value("win1"), Value("Ctrl+K"), Value("CLEARHIS"));
    QTest::keyClick(win(), Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(trace_, std::vector<std::string>{"CLEARHIS"});
    kv::tk::RELEASEHOTKEY(Value("win1"), id);
    QTest::keyClick(win(), Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(trace_.size(), size_t(1));
  }

  void a_hot_key_may_release_itself_from_its_own_action() {
    // The procedure is added before DEFINEHOTKEY returns the id, so it reads the id only when it
    // runs. Being static, the variable can be used in the lambda without a capture.
    static Value id;
    kv::process().procedures.add("SELFRELEASE", [this](kv::Args) {
      kv::tk::RELEASEHOTKEY(Value("win1"), id);
      trace_.push_back("SELFRELEASE");
      return Value();
    });
    // Here the action is written with parentheses, while the other hot keys give the bare name;
    // both forms must run the procedure.
    id = kv::tk::DEFINEHOTKEY(Value("win1"), Value("Ctrl+J"), Value("SELFRELEASE()"));
    QTest::keyClick(win(), Qt::Key_J, Qt::ControlModifier);
    QCoreApplication::processEvents();  // the freed shortcut goes away here
    QTest::keyClick(win(), Qt::Key_J, Qt::ControlModifier);
    QCOMPARE(trace_, std::vector<std::string>{"SELFRELEASE"});
  }

  // Closes the window inside the test process, where the hook records the exit code. The window
  // object can still be reached afterwards but is hidden, and the registry must hold no font or
  // hot key slot any more.
  void release_in_process_frees_and_exits_with_zero() {
    // Gives the release a hot key to free; without one the check for HOTKEY slots would prove
    // nothing.
    kv::tk::DEFINEHOTKEY(Value("win1"), Value("Ctrl+K"), Value("CLEARHIS"));
    win()->close();
    QCOMPARE(exits_, std::vector<int>{0});
    QVERIFY(!win()->isVisible());
    const Value* reg = kv::process().publics.find(kv::tk::kRegistryVar);
    QVERIFY(reg && reg->is_list());
    for (const Value& slot : *reg->list()) {
      QVERIFY(slot[kv::tk::kSlotKind] != Value("FONT"));
      QVERIFY(slot[kv::tk::kSlotKind] != Value("HOTKEY"));
    }
  }

  // Runs the demo program once for each way of leaving it, since the real end of a process can
  // only be seen from outside. The demo exits with 2 if the script did not end it, 3 if the window
  // was not there and 1 if RPEPPI1 returned, so 0 can only come from the window's own release.
  void file_exit_and_close_box_end_the_child_process_with_zero() {
    for (const char* script : {"menu-exit", "close-box"}) {
      QProcess child;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("QT_QPA_PLATFORM", "offscreen");
      child.setProcessEnvironment(env);
      child.start(WIN1_DEMO_PATH, {QString("--script=") + script});
      QVERIFY2(child.waitForFinished(30000), script);
      // Tells a crash apart from an ordinary exit, for which alone the exit code has a meaning.
      QCOMPARE(child.exitStatus(), QProcess::NormalExit);
      QVERIFY2(child.exitCode() == 0,
               qPrintable(QString(script) + ": exit code " + QString::number(child.exitCode()) +
                          " " + child.readAllStandardError()));
    }
  }
};

int main(int argc, char** argv) {
  kv::open_app();
  // Chosen only when the environment names no platform, so the tests can also be run on a real
  // display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Win1Test t;
  return QTest::qExec(&t, argc, argv);
}

#include "win1_test.moc"
