// The pump-station program: the process start order (error handler, whose INIT starts the Qt
// window toolkit, then INIT_MAIN and MAIN). The window's release ends the process; MAIN does
// not return.
//
// `--help` and `--version` answer without a window. `--screenshot FILE` saves a picture of the
// window once it shows, then ends the program: the way to see it on a machine without a display.
// `--fresh` starts with empty ranges and history, forgetting the kept session. Every other word
// is passed on (Qt takes its own, such as -platform) and ignored.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/registration.h"
#include "app/session.h"
#include "app/startup.h"
#include "app/toolkit/qt/screenshot.h"
#include "app/toolkit/toolkit.h"
#include "app/version.h"

namespace {

constexpr const char* kHelp =
    "Usage: pumpstation [--fresh] [--screenshot FILE]\n"
    "       pumpstation --help | --version\n"
    "\n"
    "Opens the window that finds the cheapest way to run the velkarin pump station: type the\n"
    "ranges of working pumps and daily hours, choose a mode and press \"Minimum Cost\".\n"
    "The ranges, the mode and the history are kept for the next start.\n"
    "\n"
    "Options:\n"
    "  --fresh            start with empty ranges and history, forgetting the kept ones\n"
    "  --screenshot FILE  save a picture of the window to FILE (PNG) once it shows, then end\n"
    "  --help             show this help and end\n"
    "  --version          show the version and end\n"
    "\n"
    "The window needs a display; without one, run it inside a virtual display:\n"
    "  xvfb-run -a pumpstation\n"
    "pumpcost runs the same calculation on the command line.\n";

}  // namespace

int main(int argc, char** argv) {
  kv::open_app();
  std::string screenshot;
  bool fresh = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", kv::app::kProgramName, kv::app::kVersion);
      return 0;
    }
    if (std::strcmp(argv[i], "--fresh") == 0) fresh = true;
    if (std::strcmp(argv[i], "--screenshot") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "pumpstation: --screenshot needs a file name\n");
        return 1;
      }
      screenshot = argv[i + 1];
    }
  }
  // The session lives in the desktop's settings store, which the toolkit opens once it runs.
  kv::app::keep_sessions([] { return kv::tk::open_settings(kv::app::kProgramName); }, fresh);
  // The picture's watcher needs the Qt application, which INIT makes.
  kv::tk::use_qt_at_init(argc, argv, [screenshot] {
    if (!screenshot.empty()) kv::tk::qt::screenshot_when_shown(screenshot);
  });
  return kv::app::run_process(argc, argv);
}
