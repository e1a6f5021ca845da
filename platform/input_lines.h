// Lines of standard input for a program that must not block on it: a firing loop that takes
// commands between its turns.
#pragma once

#include <cstdint>
#include <string>

namespace kv::platform {

enum class InputState { kLine, kNothing, kClosed };

// Takes one complete line (without its line end) if standard input has one, waiting at most
// `wait_ms` for input to arrive (0: not at all). kClosed once the input has ended and every
// line was taken; a last line without a line end is still handed out first.
InputState next_input_line(std::string& line, int64_t wait_ms);

class FileWatch;
// The same, and the wait also ends (kNothing) as soon as `watch` sees its file change: for a
// program that waits for a command or a message, whichever comes first.
InputState next_input_line(std::string& line, int64_t wait_ms, FileWatch& watch);

}  // namespace kv::platform
