/*
 * Sends console text either to a captured sink or to standard output. The output calls each build
 * one complete string, with escape sequences for colours and clearing, and pass it to emit, which
 * picks the destination anew each time; the key wait consults the same sink.
 */
#include "platform/console.h"

#include <cstdio>
#include <string>

#include "platform/terminal.h"

namespace kv::platform {

namespace {

std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

void emit(std::string_view text) {
  if (sink()) {
    sink()(text);
    return;
  }
  // Runs once, before the first text that goes to standard output; captured text never triggers
  // it.
  [[maybe_unused]] static const bool prepared = [] {
    terminal_prepare();
    return true;
  }();
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Colour codes carry no line end, so without the flush they could sit in the buffer.
  std::fflush(stdout);
}

// ANSI colour number of one colour letter group ("B", "G", "R" and their mixes).
int ansi_colour(std::string_view letters) {
  bool b = false, g = false, r = false;
  for (char c : letters) {
    if (c == 'B' || c == 'b') b = true;
    if (c == 'G' || c == 'g') g = true;
    if (c == 'R' || c == 'r') r = true;
    if (c == 'W' || c == 'w') b = g = r = true;
  }
  return (r ? 1 : 0) | (g ? 2 : 0) | (b ? 4 : 0);
}

}  // namespace

void console_set_colour(std::string_view colours) {
  size_t slash = colours.find('/');
  std::string_view fg = colours.substr(0, slash);
  std::string_view bg =
      slash == std::string_view::npos ? std::string_view() : colours.substr(slash + 1);
  bool bright = fg.find('+') != std::string_view::npos;
  // The leading 0 resets earlier attributes. "BG+/RB" gives 90+6 and 40+5, hence "0;96;45"; a '+'
  // counts in the foreground only.
  std::string code = "\x1b[0;";
  code += std::to_string((bright ? 90 : 30) + ansi_colour(fg));
  code += ";";
  code += std::to_string(40 + ansi_colour(bg));
  code += "m";
  emit(code);
}

void console_clear() { emit("\x1b[2J\x1b[H"); }

void console_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  emit(line);
}

void console_wait_key() {
  if (!sink()) terminal_wait_key();
}

void console_capture(std::function<void(std::string_view)> s) { sink() = std::move(s); }

}  // namespace kv::platform
