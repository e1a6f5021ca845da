#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

namespace kv::platform {

// A POSIX terminal takes UTF-8 and colour codes as they are.
void terminal_prepare() {}

void terminal_wait_key() {
  if (!isatty(STDIN_FILENO)) return;
  termios old{};
  if (tcgetattr(STDIN_FILENO, &old) != 0) return;
  termios raw = old;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  char c;
  [[maybe_unused]] ssize_t n = read(STDIN_FILENO, &c, 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &old);
}

}  // namespace kv::platform
