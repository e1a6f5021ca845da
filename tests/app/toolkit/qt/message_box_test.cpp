// The toolkit's message boxes on the real widgets: every box shows its text as plain text, so
// a message naming a file, window or code text that holds a tag is shown as written.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/registration.h"
#include "app/toolkit/toolkit.h"
#include "errors/html_log.h"
#include "errors/stop_box.h"
#include "errors/user_interface.h"
#include "kv.h"

using kv::Value;

// Opens each kind of message box from a table of cases and reads it while it is open, checking
// that both the box and the label drawing its message hold the text as plain text. A box blocks
// its caller, so a zero timer started just before the call inspects the box from inside its modal
// loop and accepts it, which lets the call return. init and cleanup reset the process around each
// test.
class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    kv::reset_process();
    kv::set_error_handler([](const kv::ErrorRecord&) { return Value(); });
    // Static, so that the count and the argument array stay valid after init returns, should the
    // toolkit hold on to them.
    static int argc = 1;
    static char name[] = "message_box_tests";
    static char* argv[] = {name, nullptr};
    kv::tk::use_qt(argc, argv);
    kv::tk::INIT();  // installs the toolkit as the error handler's user interface
  }
  void cleanup() {
    kv::set_error_handler({});
    kv::reset_process();
  }

  void every_box_shows_its_text_as_plain_text() {
    // With Qt::AutoText a tag on the first line is enough for Qt to draw the whole text as rich
    // text.
    const std::string markup = "Window <b>w1</b> & file a<br>b.dbf\r\nsecond line";
    const std::string missing = "/no-such-dir/<i>Log</i>.htm";
    struct Case {
      const char* name;
      std::function<void()> show;
      QString text;
    };
    const Case cases[] = {
        {"MSGBOX", [&] { kv::tk::MSGBOX(Value(markup), Value("Sorry")); },
         QString::fromStdString(markup)},
        {"MSGINFO", [&] { kv::tk::MSGINFO(Value(markup), Value("Sorry"), Value(), Value(false)); },
         QString::fromStdString(markup)},
        {"MSGSTOP",
         [&] { kv::tk::MSGSTOP(Value(markup), Value("Runtime Error"), Value(), Value(false)); },
         QString::fromStdString(markup)},
        {"stop box", [&] { kv::stop_box(markup, "Runtime Error"); },
         QString::fromStdString(markup)},
        {"plain box of the error handler",
         [&] { kv::error_ui()->message_box(markup, "Runtime Error"); },
         QString::fromStdString(markup)},
        {"log cannot be created", [&] { kv::HTML_INI(Value(missing), Value("t")); },
         QString::fromStdString("Can`t open errorlog file " + missing)},
    };
    for (const Case& c : cases) {
      bool seen = false;
      // Both start as AutoText, so a label that is not found fails the comparison with PlainText.
      Qt::TextFormat format = Qt::AutoText, shown = Qt::AutoText;
      QString text;
      QTimer::singleShot(0, qApp, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen = true;
        format = box->textFormat();
        // QMessageBox gives its text label this object name; the label's own format decides how
        // the text is drawn.
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) {
          shown = label->textFormat();
          text = label->text();
        }
        box->accept();
      });
      c.show();
      QVERIFY2(seen, c.name);
      QCOMPARE(format, Qt::PlainText);
      QCOMPARE(shown, Qt::PlainText);
      QCOMPARE(text, c.text);
    }
  }
};

int main(int argc, char** argv) {
  kv::open_app();
  // Must come before QApplication, whose constructor picks the platform plugin.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  MessageBoxTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "message_box_test.moc"
