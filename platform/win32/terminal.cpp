#include "platform/terminal.h"

#include <windows.h>

namespace kv::platform {

void terminal_prepare() {
  // The console's texts are UTF-8, as on the other systems; a console of Windows 10 or later
  // shows the ANSI colour codes once asked to. Neither matters when the output is redirected.
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode))
    SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void terminal_wait_key() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD old = 0;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &old)) return;  // not a console
  SetConsoleMode(in, old & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  for (;;) {
    INPUT_RECORD record{};
    DWORD n = 0;
    if (!ReadConsoleInputW(in, &record, 1, &n) || n == 0) break;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  SetConsoleMode(in, old);
}

}  // namespace kv::platform
