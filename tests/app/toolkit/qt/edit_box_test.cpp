// The edit box's editing on the real widget (offscreen platform): typing, line ends, overwriting,
// selection and the clipboard, the keys that move the caret, and in win1: focus, the model's
// value after edits, and a big text set and read back.
#include "app/toolkit/qt/edit_box.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <string>

#include "app/registration.h"
#include "app/toolkit/model.h"
#include "app/toolkit/qt/qt_backend.h"
#include "app/toolkit/qt/toolkit_window.h"
#include "app/toolkit/toolkit.h"
#include "kv.h"

using kv::Value;
namespace qt = kv::tk::qt;

namespace {

QString focused() {
  QWidget* f = QApplication::focusWidget();
  return f ? f->objectName() : QString();
}

// A key that types `text` (keyClicks takes ASCII only).
void type_key(QWidget* w, const QString& text) {
  // Key code 0 leaves the text as the only thing to act on. sendEvent delivers the event at once,
  // so the edit is done on return.
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
}

// Asks the toolkit's model instead of the widget, so it shows whether an edit has reached the
// model.
Value edit1_value() {
  return kv::tk::GETPROPERTY(Value("win1"), Value("edit1"), Value("Value"), Value());
}

}  // namespace

// Two kinds of test share this class. Those that call box() work on a lone widget, and the in_win1
// tests call start_window() to get the application's own window. Qt Test runs the private slots
// one after another on a single object, so cleanup() has to clear what each leaves.
class EditBoxTest : public QObject {
  Q_OBJECT

  // A box of its own, outside any window, shown and focused.
  std::unique_ptr<qt::EditBox> box_;
  // Caret positions are byte offsets into the text, so the text is set before the caret. The fixed
  // font and size give the scrolling and mouse tests a known geometry. The box stays owned by
  // box_: the pointer is good until the next call of box() or cleanup().
  qt::EditBox* box(const std::string& text, size_t caret) {
    box_ = std::make_unique<qt::EditBox>(nullptr);
    box_->setFont(QFont("Arial", 9));
    box_->resize(320, 130);
    box_->show();
    box_->activateWindow();
    box_->setFocus();
    box_->set_text(text);
    box_->set_caret(caret);
    return box_.get();
  }

  // win1 as the application shows it.
  std::vector<std::string> errors_;
  void start_window() {
    kv::reset_process();
    errors_.clear();
    // Errors are collected instead of ending the run, and cleanup() compares the list with an
    // empty one.
    kv::set_error_handler([this](const kv::ErrorRecord& e) {
      errors_.push_back(kv::describe(e));
      return Value();
    });
    static char name[] = "edit_box_tests";
    static char* argv[] = {name, nullptr};
    static int argc = 1;
    kv::tk::use_qt(argc, argv);
    // An empty hook, so that an exit of the application does not take the test process with it.
    kv::tk::set_exit_hook([](int) {});
    kv::KV_ON();
    // RPEPPI1 runs the message loop and would not come back by itself. The timer is set beforehand
    // and fires once the loop is running, so the call returns with the window still up for the
    // test to use.
    QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
    kv::call("RPEPPI1");
  }
  // Gives null if the control has no widget or the widget is not an EditBox.
  qt::EditBox* edit1() { return qobject_cast<qt::EditBox*>(qt::widget("win1", "edit1")); }

 private slots:
  // Qt Test calls this after each test function and after each data row. The errors are compared
  // last, so a failure here still leaves the state reset.
  void cleanup() {
    box_.reset();
    kv::reset_process();
    QCOMPARE(errors_, std::vector<std::string>{});
  }

  void typing_and_enter_make_crlf_lines() {
    qt::EditBox* b = box("", 0);
    QTest::keyClicks(b, "ab");
    QTest::keyClick(b, Qt::Key_Return);
    QTest::keyClicks(b, "c");
    QTest::keyClick(b, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(b->text(), std::string("ab\r\nc\r\n"));
    // The text ends with a line end, and the empty line after it counts: "ab", "c" and "" make
    // three.
    QCOMPARE(b->line_count(), size_t{3});
    QCOMPARE(b->caret(), b->text().size());
    // Keys with Ctrl type nothing.
    QTest::keyClick(b, Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(b->text(), std::string("ab\r\nc\r\n"));
  }

  // Qt Test calls this first and then runs the function of the same name without _data once per
  // row. The caret columns are byte offsets: in "ab\r\ncd" the CR is at 2, the LF at 3 and the "c"
  // at 4, so moving over the line end goes between 2 and 4.
  void keys_edit_and_move_by_characters_and_lines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("caret_after");
    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier;
    // CR LF is one step: Backspace and Delete take both, the caret never stops between them.
    QTest::newRow("backspace joins lines")
        << "ab\r\ncd" << 4 << int(Qt::Key_Backspace) << none << "abcd" << 2;
    QTest::newRow("delete joins lines")
        << "ab\r\ncd" << 2 << int(Qt::Key_Delete) << none << "abcd" << 2;
    QTest::newRow("lone LF is a line end too")
        << "ab\ncd" << 3 << int(Qt::Key_Backspace) << none << "abcd" << 2;
    // The accented letter is two bytes in UTF-8, so the caret goes from 3 to 1.
    QTest::newRow("backspace takes a whole UTF-8 character")
        << QString::fromUtf8("a\xc3\xa9") << 3 << int(Qt::Key_Backspace) << none << "a" << 1;
    QTest::newRow("backspace at the start does nothing")
        << "ab" << 0 << int(Qt::Key_Backspace) << none << "ab" << 0;
    QTest::newRow("delete at the end does nothing")
        << "ab" << 2 << int(Qt::Key_Delete) << none << "ab" << 2;
    QTest::newRow("right steps over CR LF")
        << "ab\r\ncd" << 2 << int(Qt::Key_Right) << none << "ab\r\ncd" << 4;
    QTest::newRow("left steps back over CR LF")
        << "ab\r\ncd" << 4 << int(Qt::Key_Left) << none << "ab\r\ncd" << 2;
    // The second line starts at 4, after the CR LF.
    QTest::newRow("home") << "ab\r\ncd" << 5 << int(Qt::Key_Home) << none << "ab\r\ncd" << 4;
    QTest::newRow("end stops before CR LF")
        << "ab\r\ncd" << 0 << int(Qt::Key_End) << none << "ab\r\ncd" << 2;
    QTest::newRow("ctrl+home") << "ab\r\ncd" << 5 << int(Qt::Key_Home) << ctrl << "ab\r\ncd" << 0;
    QTest::newRow("ctrl+end") << "ab\r\ncd" << 1 << int(Qt::Key_End) << ctrl << "ab\r\ncd" << 6;
    // The second line starts at 6, so column 2 lands on 6 + 2 = 8.
    QTest::newRow("down keeps the column")
        << "abcd\r\nabcd" << 2 << int(Qt::Key_Down) << none << "abcd\r\nabcd" << 8;
    // Column 4 does not exist in a line of one character, so the caret stops at its end, 6 + 1 =
    // 7.
    QTest::newRow("down to a shorter line")
        << "abcd\r\na" << 4 << int(Qt::Key_Down) << none << "abcd\r\na" << 7;
    QTest::newRow("up") << "abcd\r\nabcd" << 8 << int(Qt::Key_Up) << none << "abcd\r\nabcd" << 2;
    QTest::newRow("up on the first line stays")
        << "abcd" << 2 << int(Qt::Key_Up) << none << "abcd" << 2;
    // The caret lands on the "t" at 4, past the space, not at the end of "one".
    QTest::newRow("ctrl+right to the next word")
        << "one two" << 0 << int(Qt::Key_Right) << ctrl << "one two" << 4;
  }
  void keys_edit_and_move_by_characters_and_lines() {
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(QString, after);
    QFETCH(int, caret_after);
    qt::EditBox* b = box(text.toStdString(), static_cast<size_t>(caret));
    QTest::keyClick(b, Qt::Key(key), Qt::KeyboardModifiers(mods));
    QCOMPARE(QString::fromStdString(b->text()), after);
    QCOMPARE(b->caret(), static_cast<size_t>(caret_after));
    // None of these keys is pressed with Shift, so a selection must not remain.
    QVERIFY(!b->has_selection());
  }

  void page_keys_move_a_page_and_scroll() {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\r\n";
    qt::EditBox* b = box(text, 0);
    QTest::keyClick(b, Qt::Key_PageDown);
    // The number of LFs before the caret is the index, from 0, of the line it is on.
    const size_t line =
        static_cast<size_t>(std::count(text.begin(), text.begin() + b->caret(), '\n'));
    QVERIFY(line >= 5);
    // Starting from the top, the view moves by as many lines as the caret, which keeps the caret
    // on the first visible line.
    QCOMPARE(b->first_visible_line(), line);
    QTest::keyClick(b, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(b->caret(), text.size());
    // The last line has index 100. The loose limit leaves room for the number of lines that fit in
    // the box.
    QVERIFY(b->first_visible_line() > 80);
    QTest::keyClick(b, Qt::Key_PageUp);
    QVERIFY(b->caret() < text.size());
  }

  void overwrite_replaces_characters_but_not_line_ends() {
    qt::EditBox* b = box("abc\r\nd", 1);
    b->setOverwriteMode(true);
    // X and Y take the places of "b" and "c". Z meets the line end and is inserted, since
    // replacing the CR LF would join the lines.
    QTest::keyClicks(b, "XYZ");
    QCOMPARE(b->text(), std::string("aXYZ\r\nd"));
    // Enter inserts a line end, it does not take the next character.
    b->set_caret(4);
    QTest::keyClick(b, Qt::Key_Return);
    QCOMPARE(b->text(), std::string("aXYZ\r\n\r\nd"));
    // Offset 8 is the "d": four letters and two line ends of two bytes come before it. One
    // character replaces one character, though the new one is two bytes long and the old one a
    // single byte.
    b->set_caret(8);
    type_key(b, QString::fromUtf8("\xc3\xa9"));
    QCOMPARE(b->text(), std::string("aXYZ\r\n\r\n\xc3\xa9"));
    b->setOverwriteMode(false);
    b->set_caret(0);
    QTest::keyClicks(b, "_");
    QCOMPARE(b->text(), std::string("_aXYZ\r\n\r\n\xc3\xa9"));
  }

  void selection_copy_cut_and_paste() {
    qt::EditBox* b = box("one\r\ntwo", 0);
    // Moving down from the start of the first line selects its line end as well.
    QTest::keyClick(b, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(b->selected_text(), std::string("one\r\n"));
    QTest::keyClick(b, Qt::Key_C, Qt::ControlModifier);
    // The clipboard gets plain LF line ends. Pasting turns them back into CR LF, as the next text
    // shows.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("one\n"));
    QTest::keyClick(b, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(b, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(b->text(), std::string("one\r\ntwoone\r\n"));
    QCOMPARE(b->line_count(), size_t{3});
    // Typing replaces the selection; Shift+Left selects backwards.
    QTest::keyClick(b, Qt::Key_Left, Qt::ShiftModifier);
    // The first step back selects the whole CR LF and the second the "e", three bytes in two key
    // presses.
    QTest::keyClick(b, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(b->selected_text(), std::string("e\r\n"));
    QTest::keyClicks(b, "!");
    QCOMPARE(b->text(), std::string("one\r\ntwoon!"));
    // Cut; pasted CR, LF and CR LF all become CR LF; pasting replaces the selection.
    b->select_all();
    QTest::keyClick(b, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(b->text(), std::string());
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("one\ntwoon!"));
    // The three kinds of line end give three breaks, so four lines. A CR LF counted as two breaks
    // would give five.
    QGuiApplication::clipboard()->setText("a\rb\nc\r\nd");
    QTest::keyClick(b, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(b->text(), std::string("a\r\nb\r\nc\r\nd"));
    QCOMPARE(b->line_count(), size_t{4});
  }

  void undo_takes_back_the_last_edit_and_redoes_it() {
    qt::EditBox* b = box("one\r\ntwo", 3);
    QTest::keyClicks(b, "ABC");  // one run of typing, one step
    QTest::keyClick(b, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(b->text(), std::string("one\r\ntwo"));
    // Pressed again straight after an undo, Ctrl+Z brings the edit back instead of going further
    // into the past.
    QTest::keyClick(b, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(b->text(), std::string("oneABC\r\ntwo"));
    // Offset 6 is just before the CR, so Delete joins the two lines.
    b->set_caret(6);
    QTest::keyClick(b, Qt::Key_Delete);  // the line end
    QCOMPARE(b->text(), std::string("oneABCtwo"));
    QTest::keyClick(b, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(b->text(), std::string("oneABC\r\ntwo"));
    // The line count has to follow an undo too, not just the text.
    QCOMPARE(b->line_count(), size_t{2});
    // A new text leaves nothing to undo.
    b->set_text("new");
    QTest::keyClick(b, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(b->text(), std::string("new"));
  }

  void a_long_line_scrolls_sideways_to_the_caret() {
    qt::EditBox* b = box("", 0);
    // 200 wide letters don't fit in a box 320 pixels wide, so the view has to follow the caret
    // while typing.
    QTest::keyClicks(b, QByteArray(200, 'w').constData());
    QScrollBar* h = b->horizontalScrollBar();
    QVERIFY(h->maximum() > 0);
    QVERIFY(h->value() > 0);
    QTest::keyClick(b, Qt::Key_Home);
    QCOMPARE(h->value(), 0);
  }

  void a_line_of_megabytes_shows_its_start_and_still_edits() {
    qt::EditBox* b = box(std::string(8 << 20, 'm') + "\r\nend", 0);
    // Grabbing the viewport makes the box paint, here with a first line of 8 << 20 = 8388608
    // characters.
    QVERIFY(!b->viewport()->grab().isNull());
    QTest::keyClick(b, Qt::Key_End);
    QCOMPARE(b->caret(), size_t{8 << 20});
    QTest::keyClicks(b, "!");
    // The caret's column is far beyond the three letters of "end", so it lands on the last line's
    // end, and "?" goes there.
    QTest::keyClick(b, Qt::Key_Down);
    QTest::keyClick(b, Qt::Key_End);
    QTest::keyClicks(b, "?");
    QCOMPARE(b->text(), std::string(8 << 20, 'm') + "!\r\nend?");
  }

  void mouse_places_the_caret_and_drags_a_selection() {
    qt::EditBox* b = box("first\r\nsecond\r\nthird", 0);
    const int lh = QFontMetrics(b->font()).lineSpacing();
    QWidget* vp = b->viewport();
    // The y value aims at the middle of the second line: a few pixels at the top, one whole line
    // and half a line. That line starts at 5 + 2 = 7.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(1, 3 + lh + lh / 2));
    QCOMPARE(b->caret(), size_t{7});  // start of "second"
    // A click to the right of the text goes to the end of the line, before its CR LF.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(300, 3 + lh / 2));
    QCOMPARE(b->caret(), size_t{5});  // end of "first"
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(1, 3 + lh / 2));
    // A move has no button of its own, hence NoButton. The LeftButton that follows says which
    // button is held down, and so makes it a drag. The end point is in the third line, right of
    // its text, so the selection covers the whole text.
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 3 + 2 * lh + lh / 2),
                     vp->mapToGlobal(QPointF(300, 3 + 2 * lh + lh / 2)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(300, 3 + 2 * lh + lh / 2));
    QCOMPARE(b->selected_text(), b->text());
  }

  void shows_crlf_lines_without_the_cr() {
    // The same lines with CR LF or with LF look the same: the CR is not drawn.
    qt::EditBox* b = box("ab\r\ncd\r\n", 0);
    b->clearFocus();  // no caret
    const QImage crlf = b->viewport()->grab().toImage();
    b->set_text("ab\ncd\n");
    b->clearFocus();
    const QImage lf = b->viewport()->grab().toImage();
    QCOMPARE(crlf, lf);
    b->set_text("");
    b->clearFocus();
    QVERIFY(b->viewport()->grab().toImage() != lf);  // the text was drawn at all
  }

  void in_win1_tab_leaves_and_ctrl_tab_types_a_tab() {
    start_window();
    qt::EditBox* e = edit1();
    QVERIFY(e);
    e->setFocus();
    QCOMPARE(focused(), QString("edit1"));
    QTest::keyClicks(e, "x");
    QTest::keyClick(e, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(focused(), QString("edit1"));
    QCOMPARE(edit1_value(), Value("x\t"));
    // Plain Tab belongs to the window: it goes to the next control in the tab order and adds
    // nothing to the text.
    QTest::keyClick(e, Qt::Key_Tab);
    QCOMPARE(focused(), QString("btn2"));
    QCOMPARE(edit1_value(), Value("x\t"));
  }

  void in_win1_the_value_follows_the_edits() {
    start_window();
    qt::EditBox* e = edit1();
    kv::tk::SETPROPERTY(Value("win1"), Value("edit1"), Value("Value"), Value("one\r\ntwo\r\n"));
    QCOMPARE(e->line_count(), size_t{3});
    e->setFocus();
    QTest::keyClick(e, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(e, "3");
    QTest::keyClick(e, Qt::Key_Return);
    QCOMPARE(edit1_value(), Value("one\r\ntwo\r\n3\r\n"));
    // The caret is on the empty last line. Up and Home bring it to the start of "3", where
    // Backspace removes the CR LF after "two".
    QTest::keyClick(e, Qt::Key_Up);
    QTest::keyClick(e, Qt::Key_Home);
    QTest::keyClick(e, Qt::Key_Backspace);
    QCOMPARE(edit1_value(), Value("one\r\ntwo3\r\n"));
    // The Insert key (the window's) switches edit1 to overwriting.
    QTest::keyClick(e, Qt::Key_Insert);
    QVERIFY(e->overwriteMode());
    // Home goes to the start of "two3", so the two letters replace "tw" and the rest stays.
    QTest::keyClick(e, Qt::Key_Home);
    QTest::keyClicks(e, "TW");
    QCOMPARE(edit1_value(), Value("one\r\nTWo3\r\n"));
    QCOMPARE(kv::tk::GETPROPERTY(Value("win1"), Value("edit1"), Value("DisplayValue"), Value()),
             Value("one\r\nTWo3\r\n"));
    // A new value replaces the text and puts the caret at the start.
    kv::tk::SETPROPERTY(Value("win1"), Value("edit1"), Value("Value"), Value("new"));
    QCOMPARE(e->text(), std::string("new"));
    QCOMPARE(e->caret(), size_t{0});
    // Disabling keeps the caret where it is.
    e->set_caret(2);
    kv::tk::SETPROPERTY(Value("win1"), Value("edit1"), Value("Enabled"), Value(false));
    QCOMPARE(e->caret(), size_t{2});
    QVERIFY(!e->isEnabled());
  }

  void in_win1_a_big_text_is_held_once_and_read_back_exactly() {
    start_window();
    std::string big;
    const int lines = 200'000;
    for (int i = 0; i < lines; ++i) big += "     12     " + std::to_string(i) + "   1234.567\r\n";
    kv::tk::SETPROPERTY(Value("win1"), Value("edit1"), Value("Value"), Value(big));
    qt::EditBox* e = edit1();
    // The box shows the model's own text: no second copy.
    QCOMPARE(&e->text(), &kv::tk::find_control("win1", "edit1")->text);
    QCOMPARE(e->line_count(), static_cast<size_t>(lines) + 1);
    QVERIFY(edit1_value() == Value(big));
    // The scroll bar counts in lines. Its highest position plus one page is the full number,
    // 200001 with the empty line at the end.
    QCOMPARE(e->verticalScrollBar()->maximum() + e->verticalScrollBar()->pageStep(), lines + 1);
    QVERIFY(e->horizontalScrollBar()->maximum() == 0);  // lines fit the width
    e->setFocus();
    QTest::keyClick(e, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(e, "end");
    QTest::keyClick(e, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_Delete);
    QCOMPARE(e->first_visible_line(), size_t{0});
    // Delete took the first character, a space, and "end" was typed after the last line end. Edits
    // at both ends show that the whole text reaches the model.
    QVERIFY(edit1_value() == Value(big.substr(1) + "end"));
  }
};

int main(int argc, char** argv) {
  kv::open_app();
  // A widget needs a QApplication, and must be gone before it is. `t`, which may own a box, is
  // declared after `app` and so is destroyed first.
  QApplication app(argc, argv);
  EditBoxTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "edit_box_test.moc"
