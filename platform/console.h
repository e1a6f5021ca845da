// The text console: the trace screen and the framework's console lines write to it. Output can
// be captured (tests) or discarded; a wait for a key returns at once when no terminal is there.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kv::platform {

// Sets the colours from a colour text such as "BG+/RB" (foreground/background).
void console_set_colour(std::string_view colours);
void console_clear();
// Writes one line (a line end follows).
void console_line(std::string_view text);
// Waits for one key when the standard input is a terminal; returns at once otherwise.
void console_wait_key();

// Sends everything the console would show to `sink` instead (an empty sink restores the
// terminal). Key waits return at once while a sink is set.
void console_capture(std::function<void(std::string_view)> sink);

}  // namespace kv::platform
