// The pump-station program: the process start order (error handler, whose INIT starts the Qt
// window toolkit, then INIT_MAIN and MAIN). The window's release ends the process; MAIN does
// not return.
//
// `--screenshot FILE` saves a picture of the window once it shows, then ends the program: the
// way to see it on a machine without a display. Every other word is passed on and ignored.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/registration.h"
#include "app/startup.h"
#include "app/toolkit/qt/screenshot.h"
#include "app/toolkit/toolkit.h"

int main(int argc, char** argv) {
  kv::open_app();
  std::string screenshot;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--screenshot") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "pumpstation: --screenshot needs a file name\n");
        return 1;
      }
      screenshot = argv[i + 1];
    }
  // The picture's watcher needs the Qt application, which INIT makes.
  kv::tk::use_qt_at_init(argc, argv, [screenshot] {
    if (!screenshot.empty()) kv::tk::qt::screenshot_when_shown(screenshot);
  });
  return kv::app::run_process(argc, argv);
}
