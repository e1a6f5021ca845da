// The pump-station program: the Qt window toolkit, then the process start order (error handler,
// INIT_MAIN, MAIN). The window's release ends the process; MAIN does not return.
#include "app/startup.h"
#include "app/toolkit/toolkit.h"

int main(int argc, char** argv) {
  kv::tk::use_qt(argc, argv);
  return kv::app::run_process(argc, argv);
}
