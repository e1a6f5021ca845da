// The pump-station program on Windows: the same start order as on Linux (error handler, whose
// INIT starts the Win32 window toolkit, then INIT_MAIN and MAIN), drawn by the system's own
// controls. The window's release ends the process; MAIN does not return.
//
// `--help` and `--version` answer on the console the program was started from. `--fresh`
// starts with empty ranges and history, forgetting the kept session. Every other word is
// ignored.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/registration.h"
#include "app/session.h"
#include "app/startup.h"
#include "app/toolkit/toolkit.h"
#include "app/toolkit/win32/win32_backend.h"
#include "app/version.h"

namespace {

constexpr const char* kHelp =
    "Usage: pumpstation [--fresh]\n"
    "       pumpstation --help | --version\n"
    "\n"
    "Opens the window that finds the cheapest way to run the velkarin pump station: type the\n"
    "ranges of working pumps and daily hours, choose a mode and press \"Minimum Cost\".\n"
    "The ranges, the mode and the history are kept for the next start (in the registry, under\n"
    "HKEY_CURRENT_USER\\Software\\pumpstation).\n"
    "\n"
    "Options:\n"
    "  --fresh            start with empty ranges and history, forgetting the kept ones\n"
    "  --help             show this help and end\n"
    "  --version          show the version and end\n"
    "\n"
    "pumpcost runs the same calculation on the command line.\n";

// A windows program has no console of its own: answers go to the one it was started from.
void answer(const char* text) {
  if (AttachConsole(ATTACH_PARENT_PROCESS)) std::freopen("CONOUT$", "w", stdout);
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  kv::open_app();
  bool fresh = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      answer(kHelp);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      char line[128];
      std::snprintf(line, sizeof line, "%s %s\n", kv::app::kProgramName, kv::app::kVersion);
      answer(line);
      return 0;
    }
    if (std::strcmp(argv[i], "--fresh") == 0) fresh = true;
  }
  // The session lives in the registry, which the toolkit opens once it runs.
  kv::app::keep_sessions([] { return kv::tk::open_settings(kv::app::kProgramName); }, fresh);
  kv::tk::use_win32_at_init();
  return kv::app::run_process(argc, argv);
}
