// The whole program on the Qt offscreen platform: the real start-up (error handler, INIT_MAIN,
// MAIN), then a person's run of the worked example: type the ranges, pick the mode, press
// "Minimum Cost", read the boxes, and leave through File, Exit. Exit code 0 means every check
// held; the process must end inside the window's loop, never by MAIN returning.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/registration.h"
#include "app/startup.h"
#include "app/toolkit/qt/edit_box.h"
#include "app/toolkit/qt/qt_backend.h"
#include "app/toolkit/qt/toolkit_window.h"
#include "app/toolkit/toolkit.h"
#include "platform/process_exit.h"

namespace {

int failures = 0;

void check(bool ok, const std::string& what, const std::string& got) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAILED: %s; got: [%s]\n", what.c_str(), got.c_str());
}

template <typename W>
W* find(const char* name) {
  W* w = qobject_cast<W*>(kv::tk::qt::widget("win1", name));
  if (!w) {
    std::fprintf(stderr, "FAILED: no widget %s\n", name);
    kv::platform::exit_process(5);
  }
  return w;
}

void person() {
  auto* text5 = find<QLineEdit>("text5");
  // The window becomes active a moment after it is shown; wait for that, not for a time.
  const bool focused = QTest::qWaitFor([text5] { return QApplication::focusWidget() == text5; });
  check(focused, "focus starts in text5", "");
  QTest::keyClicks(text5, "14");
  QTest::keyClicks(find<QLineEdit>("text1"), "1x5");  // the letter vanishes
  QTest::keyClicks(find<QLineEdit>("text2"), "7");
  QTest::keyClicks(find<QLineEdit>("text3"), "9");
  auto* combo = find<QComboBox>("combo1");
  check(combo->currentText() == "Design Mode", "Design Mode selected at start",
        combo->currentText().toStdString());
  combo->setCurrentIndex(2);
  QTest::mouseClick(find<QPushButton>("btn2"), Qt::LeftButton);

  const std::string cost = "83151936.000";
  const std::string text4 = find<QLineEdit>("text4")->text().toStdString();
  check(text4 == cost + " = F ( 14 , 8)", "text4 shows the minimum", text4);
  auto* list = find<QListWidget>("list1");
  check(list->count() == 1, "list1 gains one line", std::to_string(list->count()));
  if (list->count() == 1) {
    const std::string line = list->item(0)->text().toStdString();
    check(line == "Max. Efficiency : " + text4, "the history line", line);
  }
  const std::string text6 = find<QLineEdit>("text6")->text().toStdString();
  check(text6 == "Max. Efficiency : " + text4, "text6 shows the cheapest of all runs", text6);
  const std::string edit = find<kv::tk::qt::EditBox>("edit1")->text();
  check(edit.rfind("Total cost = F ( Pumps , Hours )", 0) == 0, "edit1 starts with the heading",
        edit);
  check(edit.find(" F ( 14,7) hours out of range  (7.56,21.68)") != std::string::npos,
        "edit1 has the out-of-range line", edit);
  check(edit.find("  " + cost + " =  F ( 14 , 8)") != std::string::npos, "edit1 has the cost line",
        edit);

  if (failures) kv::platform::exit_process(4);
  kv::tk::qt::ToolkitWindow* w = kv::tk::qt::top_level("win1");
  if (auto* exit = w ? w->findChild<QAction*>("Exit") : nullptr) exit->trigger();
  std::fprintf(stderr, "FAILED: File, Exit did not end the process\n");
  kv::platform::exit_process(6);
}

}  // namespace

int main(int argc, char** argv) {
  kv::open_app();
  kv::tk::use_qt(argc, argv);
  QTimer::singleShot(0, person);  // runs once the window's loop has started
  kv::app::run_process(argc, argv);
  std::fprintf(stderr, "FAILED: MAIN returned\n");
  return 3;
}
