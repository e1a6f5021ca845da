// Opens the main window on the real widgets, as the application does after start-up: the
// framework on, one server, RPEPPI1. For the screenshot and for the window tests, which start
// it as a child process; `--script=menu-exit` or `--script=close-box` then fills a box and
// ends the program the way a user would, through File, Exit or the close box.
#include <QAction>
#include <QLineEdit>
#include <QTimer>
#include <cstring>
#include <string>

#include "app/registration.h"
#include "app/toolkit/qt/qt_backend.h"
#include "app/toolkit/qt/toolkit_window.h"
#include "app/toolkit/toolkit.h"
#include "kv.h"
#include "platform/process_exit.h"

int main(int argc, char** argv) {
  kv::open_app();
  std::string script;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--script=", 9) == 0) script = argv[i] + 9;

  kv::tk::use_qt(argc, argv);
  kv::KV_ON();
  kv::KV_NEWSERVER("Server1", "Slave", "000");
  if (!script.empty()) {
    QTimer::singleShot(100, [script] {
      kv::tk::qt::ToolkitWindow* w = kv::tk::qt::top_level("win1");
      if (!w) kv::platform::exit_process(3);
      if (auto* box = qobject_cast<QLineEdit*>(kv::tk::qt::widget("win1", "text5")))
        box->setText("17");
      if (script == "menu-exit") {
        if (auto* exit = w->findChild<QAction*>("Exit")) exit->trigger();
      } else if (script == "close-box") {
        w->close();
      }
      // Still here: the script did not end the process.
      kv::platform::exit_process(2);
    });
  }
  kv::call("RPEPPI1");
  return 1;  // the window's release ends the process; RPEPPI1 does not return
}
