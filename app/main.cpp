// The pump-station program: the process start order (error handler, whose INIT starts the Qt
// window toolkit, then INIT_MAIN and MAIN). The window's release ends the process; MAIN does
// not return.
#include "app/startup.h"
#include "app/toolkit/toolkit.h"

int main(int argc, char** argv) {
  kv::tk::use_qt_at_init(argc, argv);
  return kv::app::run_process(argc, argv);
}
