// The main window on the real widgets (offscreen platform): layout, tab order, numeric boxes,
// disabled boxes, the list, the status bar, the icon, long runs, and the process end.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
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

#include "app/toolkit/qt/edit_box.h"
#include "app/toolkit/qt/owner_button.h"
#include "app/toolkit/qt/qt_backend.h"
#include "app/toolkit/qt/status_bar.h"
#include "app/toolkit/qt/toolkit_window.h"
#include "app/toolkit/qt/window_icon.h"
#include "app/toolkit/toolkit.h"
#include "kv.h"
#include "platform/clock.h"

using kv::Value;
namespace qt = kv::tk::qt;

class Win1Test : public QObject {
  Q_OBJECT

 private:
  std::vector<std::string> errors_;
  std::vector<std::string> trace_;
  std::vector<int> exits_;

  template <typename T>
  T* w(const char* control) {
    return qobject_cast<T*>(qt::widget("win1", control));
  }
  qt::ToolkitWindow* win() { return qt::top_level("win1"); }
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
    kv::set_error_handler([this](const kv::ErrorRecord& e) {
      errors_.push_back(kv::describe(e));
      return Value();
    });
    int argc = 1;
    static char name[] = "qt_tests";
    static char* argv[] = {name, nullptr};
    static int keep_argc = argc;
    kv::tk::use_qt(keep_argc, argv);
    kv::tk::set_exit_hook([this](int code) { exits_.push_back(code); });
    kv::KV_ON();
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
    QVERIFY(QTest::qWaitForWindowExposed(win()));
    win()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(win()));
  }
  void cleanup() {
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
      QCOMPARE(x->font().pointSize(), r.name[0] == 'b' ? 10 : 9);
    }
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
    QVERIFY(bar->mapTo(win(), QPoint(0, 0)).y() >= client->mapTo(win(), QPoint(0, 360)).y());
    QCOMPARE(bar->item_widget(1)->width(), 70);
    QCOMPARE(bar->item_widget(2)->width(), 95);
    QCOMPARE(bar->item_widget(3)->width(), 100);
    QCOMPARE(bar->item_widget(4)->width(), 75);
    QString date = qobject_cast<QLabel*>(bar->item_widget(0))->text();
    QVERIFY2(QRegularExpression("^\\d\\d/\\d\\d/\\d\\d$").match(date).hasMatch(), qPrintable(date));
    QString clock = qobject_cast<QLabel*>(bar->item_widget(1))->text();
    QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(clock).hasMatch(),
             qPrintable(clock));
    QVERIFY(bar->item_widget(0)->width() >= 70);  // stretches over what the others leave

    // A new title shows at once.
    kv::tk::SETPROPERTY(Value("win1"), Value("Title"), Value("Pump station"), Value());
    QCOMPARE(win()->windowTitle(), QString("Pump station"));

    QMenu* file = win()->menuBar()->findChild<QMenu*>("File");
    QVERIFY(file);
    QCOMPARE(file->actions().size(), 1);
    QCOMPARE(file->actions()[0]->text(), QString("Exit"));
  }

  void focus_and_tab_order() {
    QCOMPARE(focused(), QString("text5"));
    QStringList seen;
    for (int i = 0; i < 9; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      seen << focused();
    }
    QCOMPARE(seen, QStringList({"text1", "text2", "text3", "btn1", "edit1", "btn2", "combo1",
                                "list1", "text5"}));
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
    QCOMPARE(kv::tk::GETPROPERTY(Value("win1"), Value("edit1"), Value("Value"), Value()),
             Value("a\t\r\nb"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), QString("btn1"));

    // Space presses the focused button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(trace_, std::vector<std::string>{"CLEARHIS"});
  }

  void numeric_boxes_filter_typed_and_pasted_text() {
    QLineEdit* box = w<QLineEdit>("text5");
    struct Case {
      const char* typed;
      const char* text;
      double value;
    };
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
    box->home(false);
    QTest::keyClicks(box, "34");
    QCOMPARE(box->text(), QString("345"));
    box->clear();
    box->insert(QString(300, '7'));
    QCOMPARE(box->text().size(), 255);
  }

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
    QCOMPARE(qt::window_icon("sun.ico").source, qt::WindowIcon::Resource);
    QVERIFY(!win()->windowIcon().availableSizes().isEmpty());
    QTemporaryDir dir;
    QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QCOMPARE(qt::window_icon("sun.ico", ":/none/").source, qt::WindowIcon::Standard);
    QVERIFY(QFile::copy(":/sun.ico", dir.filePath("sun.ico")));
    QCOMPARE(qt::window_icon("sun.ico", ":/none/").source, qt::WindowIcon::File);
    QDir::setCurrent(old);
  }

  void long_runs_show_a_modal_progress_dialog_that_cancels() {
    int64_t now = 0;
    kv::platform::set_monotonic_clock([&now] { return now; });
    bool seen_modal = false;
    int steps = 0;
    bool done = kv::tk::with_progress("Minimum Cost", [&](kv::tk::Progress& p) {
      for (int i = 1; i <= 100; ++i) {
        now += 100;
        ++steps;
        if (!p.report(i / 100.0)) return false;
        if (auto* d = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
          seen_modal = d->isModal() || d->windowModality() == Qt::ApplicationModal;
          d->cancel();
        }
      }
      return true;
    });
    kv::platform::set_monotonic_clock({});
    QVERIFY(!done);
    QVERIFY(seen_modal);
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

  void message_boxes_are_modal_topmost_ok_boxes() {
    struct Seen {
      QMessageBox::Icon icon;
      QString text, title;
      bool topmost, modal, ok_only;
    };
    std::vector<Seen> seen;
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

  void hot_keys_run_their_action_until_released() {
    Value id = kv::tk::DEFINEHOTKEY(Value("win1"), Value("Ctrl+K"), Value("CLEARHIS"));
    QTest::keyClick(win(), Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(trace_, std::vector<std::string>{"CLEARHIS"});
    kv::tk::RELEASEHOTKEY(Value("win1"), id);
    QTest::keyClick(win(), Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(trace_.size(), size_t(1));
  }

  void a_hot_key_may_release_itself_from_its_own_action() {
    static Value id;
    kv::process().procedures.add("SELFRELEASE", [this](kv::Args) {
      kv::tk::RELEASEHOTKEY(Value("win1"), id);
      trace_.push_back("SELFRELEASE");
      return Value();
    });
    id = kv::tk::DEFINEHOTKEY(Value("win1"), Value("Ctrl+J"), Value("SELFRELEASE()"));
    QTest::keyClick(win(), Qt::Key_J, Qt::ControlModifier);
    QCoreApplication::processEvents();  // the freed shortcut goes away here
    QTest::keyClick(win(), Qt::Key_J, Qt::ControlModifier);
    QCOMPARE(trace_, std::vector<std::string>{"SELFRELEASE"});
  }

  void release_in_process_frees_and_exits_with_zero() {
    kv::tk::DEFINEHOTKEY(Value("win1"), Value("Ctrl+K"), Value("CLEARHIS"));
    win()->close();
    QCOMPARE(exits_, std::vector<int>{0});
    QVERIFY(!win()->isVisible());
    const Value* reg = kv::process().publics.find("TK_CONTROLS");
    QVERIFY(reg && reg->is_list());
    for (const Value& slot : *reg->list()) {
      QVERIFY(slot[1] != Value("FONT"));
      QVERIFY(slot[1] != Value("HOTKEY"));
    }
  }

  void file_exit_and_close_box_end_the_child_process_with_zero() {
    for (const char* script : {"menu-exit", "close-box"}) {
      QProcess child;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("QT_QPA_PLATFORM", "offscreen");
      child.setProcessEnvironment(env);
      child.start(WIN1_DEMO_PATH, {QString("--script=") + script});
      QVERIFY2(child.waitForFinished(30000), script);
      QCOMPARE(child.exitStatus(), QProcess::NormalExit);
      QVERIFY2(child.exitCode() == 0,
               qPrintable(QString(script) + ": exit code " + QString::number(child.exitCode()) +
                          " " + child.readAllStandardError()));
    }
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Win1Test t;
  return QTest::qExec(&t, argc, argv);
}

#include "win1_test.moc"
